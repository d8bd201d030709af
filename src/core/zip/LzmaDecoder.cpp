#include "LzmaDecoder.h"

#include "ZipFormat.h"

#include <algorithm>
#include <lzma.h>
#include <new>

namespace korvane {

struct LzmaDecoder::Stream
{
    lzma_stream state = LZMA_STREAM_INIT;

    ~Stream() { lzma_end(&state); }
};

LzmaDecoder::LzmaDecoder() : stream_(std::make_unique<Stream>()) {}

LzmaDecoder::~LzmaDecoder() = default;

LzmaDecoder::Start LzmaDecoder::start(std::string_view header, bool endMarker,
                                      std::optional<std::uint64_t> size)
{
    windowFilled_ = false;
    if (!endMarker && !size)
        return Start::Unsupported;
    // The writer's version, the first two bytes, is no reader's concern.
    if (header.size() < kHeaderSize || zip::Le16(header.data() + 2) != 5)
        return Start::Invalid;
    const auto bits = static_cast<unsigned char>(header[4]);
    if (bits >= 9 * 5 * 5)
        return Start::Invalid;
    lzma_options_lzma options{};
    options.lc = bits % 9;
    options.lp = bits / 9 % 5;
    options.pb = bits / (9 * 5);
    // Valid LZMA, but liblzma, and with it the unpackers built on it, reads
    // no stream whose literals take more than 4 context and position bits.
    if (options.lc + options.lp > LZMA_LCLP_MAX)
        return Start::Unsupported;
    std::uint64_t dictionary = zip::Le32(header.data() + 5);
    // A stream reaches back no further than what it made so far: a
    // dictionary larger than what may be made holds nothing more.
    if (size)
        dictionary = std::min(dictionary, *size);
    dictionary = std::max<std::uint64_t>(dictionary, LZMA_DICT_SIZE_MIN);
    if (dictionary > kLargestDictionary)
        return Start::Unsupported;
    options.dict_size = static_cast<std::uint32_t>(dictionary);
    lzma_set_ext_size(options, endMarker ? UINT64_MAX : *size);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    switch (lzma_raw_decoder(&stream_->state, filters)) {
    case LZMA_OK:
        return Start::Ready;
    case LZMA_MEM_ERROR:
        throw std::bad_alloc();
    default:
        return Start::Unsupported;
    }
}

LzmaDecoder::Step LzmaDecoder::decode(std::string_view input)
{
    lzma_stream& state = stream_->state;
    state.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    state.avail_in = input.size();
    state.next_out = reinterpret_cast<std::uint8_t*>(window_.data());
    state.avail_out = window_.size();
    const lzma_ret result = lzma_code(&state, LZMA_RUN);

    Step step;
    step.taken = input.size() - state.avail_in;
    step.out = std::string_view(window_.data(), window_.size() - state.avail_out);
    windowFilled_ = false;
    switch (result) {
    case LZMA_OK:
        windowFilled_ = state.avail_out == 0;
        break;
    case LZMA_BUF_ERROR: // no progress, which the caller sees in the step
        break;
    case LZMA_STREAM_END:
        step.result = Result::End;
        break;
    case LZMA_MEM_ERROR:
        throw std::bad_alloc();
    default:
        // Bytes that decode to nothing, a match reaching before the start,
        // or output past the known size.
        step.result = Result::Invalid;
        break;
    }
    return step;
}

} // namespace korvane
