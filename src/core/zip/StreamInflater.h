#pragma once

#include "DecodeStep.h"

#include <array>
#include <cstddef>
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
    using Result = DecodeResult;
    using Step = DecodeStep;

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

    static constexpr std::size_t kMaxInput = kMaxDecodeInput;

private:
    std::unique_ptr<inflate_state> state_;
    bool windowFilled_ = false;
    std::array<char, 8> givenBack_{};
    std::array<char, kDecodeWindow> window_{};
};

} // namespace korvane
