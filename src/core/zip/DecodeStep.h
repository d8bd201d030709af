#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace korvane {

// What one call of an entry's decoder did (StreamInflater, Bzip2Decoder,
// LzmaDecoder): each takes the compressed bytes in pieces of any size and
// puts out what they hold through a fixed window of its own, so that what
// an archive claims its entries hold never takes more memory than that.
enum class DecodeResult
{
    More,    // the stream goes on
    End,     // the stream ended whole
    Invalid, // the bytes are no such stream
};

struct DecodeStep
{
    DecodeResult result = DecodeResult::More;
    // How much of the input the stream took; after its end, only the bytes
    // up to that end.
    std::size_t taken = 0;
    // Bytes of earlier input that lie past the stream's end, to be read
    // again before the input's untaken rest. Valid until the next call.
    std::string_view givenBack;
    // What came out, valid until the next call.
    std::string_view out;
};

// The most input one call takes.
inline constexpr std::size_t kMaxDecodeInput = std::numeric_limits<std::uint32_t>::max();

// The size of each decoder's output window.
inline constexpr std::size_t kDecodeWindow = 64 * 1024;

} // namespace korvane
