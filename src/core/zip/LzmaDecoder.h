#pragma once

#include "DecodeStep.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace korvane {

// An entry's LZMA data as ZIP holds it, decoded through a fixed window from
// its bytes in pieces of any size: a header of kHeaderSize bytes (the
// writer's version, the size of LZMA's properties, 5, and the properties:
// the literal and position bits and the dictionary's size), then a raw LZMA
// stream. liblzma takes exactly the stream's bytes, so it tells where in its
// input the stream ends. As the entry's flag says, an end marker ends the
// stream, or its size does, without one; 7-Zip reports an error where the
// flag is wrong. (liblzma 5.4.1 can take either at a known size, but then
// refuses a sound end marker where the input breaks off inside it.)
//
// Its memory is the dictionary, which is never larger than the size the
// data is known to decode to, and never larger than kLargestDictionary:
// what an archive claims its entries hold sets no more than that.
class LzmaDecoder
{
public:
    using Result = DecodeResult;
    using Step = DecodeStep;

    enum class Start
    {
        Ready,       // decode() reads the stream
        Invalid,     // the header is no LZMA header
        Unsupported, // properties liblzma does not decode, a dictionary too large,
                     // or a stream without an end marker whose size is not known
    };

    static constexpr std::size_t kHeaderSize = 9;
    // What 7-Zip takes at its highest level; Python's zipfile takes 8 MiB.
    static constexpr std::uint64_t kLargestDictionary = 256 * 1024 * 1024;

    LzmaDecoder();
    ~LzmaDecoder();
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;

    // Starts a new stream after its header, the entry's first kHeaderSize
    // bytes: with `endMarker`, one that its end marker ends, else one that
    // ends at `size`. `size` is what the entry records it decodes to, where
    // it is known: a stream with an end marker may still decode to more,
    // which the caller stops. Throws std::bad_alloc where there is no memory
    // for the dictionary.
    Start start(std::string_view header, bool endMarker, std::optional<std::uint64_t> size);
    // Decodes from `input` into the window; never gives bytes back. Once the
    // result is End or Invalid, only start() starts again.
    Step decode(std::string_view input);
    // Whether output may be waiting without more input: the last call
    // filled the window before the stream ended.
    bool mayHoldOutput() const { return windowFilled_; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    bool windowFilled_ = false;
    std::array<char, kDecodeWindow> window_{};
};

} // namespace korvane
