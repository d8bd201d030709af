#pragma once

#include "DecodeStep.h"

#include <array>
#include <memory>
#include <string_view>

namespace korvane {

// A bzip2 stream decoded through a fixed window, from its bytes in pieces
// of any size. libbz2's own memory is set by the stream's block size (at
// most about 3.7 MB, for blocks of 900 kB), never by what an archive claims
// the data holds. libbz2 takes a byte of input only when it needs its bits,
// so the stream ends exactly at the byte that holds its last bit: what
// follows (a data descriptor, the next entry) is never taken. Only the
// first stream is read: one ends the entry's data.
class Bzip2Decoder
{
public:
    using Result = DecodeResult;
    using Step = DecodeStep;

    // Throws std::bad_alloc where there is no memory for the decoder.
    Bzip2Decoder();
    ~Bzip2Decoder();
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    // Starts a new stream. Throws std::bad_alloc where there is no memory.
    void reset();
    // Decodes from `input`, at most kMaxDecodeInput bytes, into the window;
    // never gives bytes back. Once the result is End or Invalid, only
    // reset() starts again. Throws std::bad_alloc where the stream's blocks
    // find no memory.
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
