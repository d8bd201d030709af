/*
 * Decodes bzip2 through libbz2: reset() ends any earlier stream and starts a fresh one, and each
 * decode() works out from the counts libbz2 leaves what was taken and put out.
 */
#include "Bzip2Decoder.h"

#include <algorithm>
#include <bzlib.h>
#include <new>

namespace korvane {

struct Bzip2Decoder::Stream
{
    bz_stream state{};
    bool started = false;

    ~Stream() { end(); }
    void end()
    {
        if (started)
            BZ2_bzDecompressEnd(&state);
        started = false;
    }
};

Bzip2Decoder::Bzip2Decoder() : stream_(std::make_unique<Stream>())
{
    reset();
}

Bzip2Decoder::~Bzip2Decoder() = default;

void Bzip2Decoder::reset()
{
    // Must come before the state is cleared, which holds the only pointer to libbz2's memory.
    stream_->end();
    stream_->state = bz_stream{};
    windowFilled_ = false;
    // Not libbz2's small mode: that takes 40 % less memory and twice the
    // time. The parameters are fixed, so only memory can be lacking.
    if (BZ2_bzDecompressInit(&stream_->state, 0, 0) != BZ_OK)
        throw std::bad_alloc();
    // Set only after a successful start, so end() never passes libbz2 a state it did not set up.
    stream_->started = true;
}

Bzip2Decoder::Step Bzip2Decoder::decode(std::string_view input)
{
    bz_stream& state = stream_->state;
    const auto given =
        static_cast<unsigned int>(std::min<std::size_t>(input.size(), kMaxDecodeInput));
    state.next_in = const_cast<char*>(input.data());
    state.avail_in = given;
    state.next_out = window_.data();
    state.avail_out = static_cast<unsigned int>(window_.size());
    const int result = BZ2_bzDecompress(&state);

    Step step;
    // With 100 bytes given and 30 left in avail_in, 70 were taken.
    step.taken = given - state.avail_in;
    step.out = std::string_view(window_.data(), window_.size() - state.avail_out);
    windowFilled_ = false;
    switch (result) {
    case BZ_OK:
        // Output that exactly fills the window counts too, so the next call may put out nothing.
        windowFilled_ = state.avail_out == 0;
        break;
    case BZ_STREAM_END:
        step.result = Result::End;
        break;
    case BZ_MEM_ERROR:
        throw std::bad_alloc();
    default:
        // A wrong signature, block or checksum.
        step.result = Result::Invalid;
        break;
    }
    return step;
}

} // namespace korvane
