#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

struct inflate_state;

namespace korvane {

// A raw deflate stream inflated through a fixed window, from its bytes in
// pieces of any size: what a small archive may claim to hold never takes
// more memory than the window. It tells exactly where in its input the
// stream ends, so that what follows (a data descriptor, the next entry) is
// read from the right byte.
class StreamInflater
{
public:
    enum class Result
    {
        More,    // the stream goes on
        End,     // the stream ended whole
        Invalid, // the bytes are no deflate stream
    };

    struct Step
    {
        Result result = Result::More;
        // How much of the input the stream took; after its end, only the
        // bytes up to that end.
        std::size_t taken = 0;
        // Bytes of earlier input that lie past the stream's end, to be read
        // again before the input's untaken rest. Valid until the next call.
        std::string_view givenBack;
        // What came out, valid until the next call.
        std::string_view out;
    };

    StreamInflater();
    ~StreamInflater();
    StreamInflater(const StreamInflater&) = delete;
    StreamInflater& operator=(const StreamInflater&) = delete;

    // Starts a new stream.
    void reset();
    // Inflates from `input`, at most kMaxInput bytes, into the window. Once
    // the result is End or Invalid, only reset() starts again.
    Step inflate(std::string_view input);
    // Whether output may be waiting without more input: the last call
    // filled the window before the stream ended.
    bool mayHoldOutput() const { return windowFilled_; }

    static constexpr std::size_t kMaxInput = std::numeric_limits<std::uint32_t>::max();

private:
    std::unique_ptr<inflate_state> state_;
    bool windowFilled_ = false;
    std::array<char, 8> givenBack_{};
    std::array<char, 64 * 1024> window_{};
};

} // namespace korvane
