#include "StreamInflater.h"

#include <algorithm>
#include <isa-l/igzip_lib.h>

namespace korvane {

StreamInflater::StreamInflater() : state_(std::make_unique<inflate_state>())
{
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
}

StreamInflater::~StreamInflater() = default;

void StreamInflater::reset()
{
    isal_inflate_reset(state_.get());
    windowFilled_ = false;
}

StreamInflater::Step StreamInflater::inflate(std::string_view input)
{
    inflate_state& state = *state_;
    const auto given = static_cast<std::uint32_t>(std::min(input.size(), kMaxInput));
    state.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input.data()));
    state.avail_in = given;
    state.next_out = reinterpret_cast<std::uint8_t*>(window_.data());
    state.avail_out = static_cast<std::uint32_t>(window_.size());
    const int result = isal_inflate(&state);

    Step step;
    // On an invalid symbol or distance, ISA-L 2.30 takes up to 8 bytes too
    // many off avail_in, which wraps where fewer were left.
    step.taken = given - std::min(state.avail_in, given);
    step.out = std::string_view(window_.data(), window_.size() - state.avail_out);
    windowFilled_ = false;
    if (result != ISAL_DECOMP_OK) {
        step.result = Result::Invalid;
        return step;
    }
    if (state.block_state != ISAL_BLOCK_FINISH) {
        windowFilled_ = state.avail_out == 0;
        return step;
    }
    step.result = Result::End;
    // Past the end of the last block, the bits ISA-L loaded ahead are the
    // rest of the last byte and whole bytes that follow the stream. ISA-L
    // 2.30, the version built for Korvane, does not give those bytes back
    // in avail_in; a version that does must also leave none here, or they
    // would be counted twice.
    const int loaded = std::max(state.read_in_length, 0);
    const auto ahead = static_cast<std::size_t>(loaded / 8);
    const std::uint64_t bits = state.read_in >> (loaded % 8);
    if (ahead <= step.taken) {
        step.taken -= ahead;
        return step;
    }
    // Some of them came with an earlier call, whose input is gone.
    const std::size_t earlier = ahead - step.taken;
    for (std::size_t i = 0; i < earlier; ++i)
        givenBack_[i] = static_cast<char>(bits >> (8 * i));
    step.givenBack = std::string_view(givenBack_.data(), earlier);
    step.taken = 0;
    return step;
}

} // namespace korvane
