#include "ZipEntryReadBack.h"

#include "ZipFormat.h"

#include <algorithm>
#include <libdeflate.h>
#include <limits>
#include <memory>
#include <vector>
#include <zlib.h>

namespace korvane {
namespace {

constexpr std::size_t kPiece = 256 * 1024;
constexpr std::size_t kWindow = 64 * 1024;

struct InflateEnd
{
    void operator()(z_stream* stream) const
    {
        inflateEnd(stream);
        delete stream;
    }
};

} // namespace

EntryReadBack ReadEntryBack(const ReadAt& read, const ZipListedEntry& entry)
{
    const ZipEntryRecord& record = entry.record;
    if (record.encrypted || (record.method != zip::kStored && record.method != zip::kDeflated))
        return EntryReadBack::NotRead;
    std::unique_ptr<z_stream, InflateEnd> stream;
    if (record.method == zip::kDeflated) {
        auto fresh = std::make_unique<z_stream>();
        if (inflateInit2(fresh.get(), -MAX_WBITS) != Z_OK)
            return EntryReadBack::Failed;
        stream.reset(fresh.release());
    }
    std::vector<char> piece(kPiece);
    std::vector<char> window(stream ? kWindow : 0);
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    bool ended = false; // the deflate stream
    for (std::uint64_t done = 0; done < record.compressedSize && !ended;) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, record.compressedSize - done));
        const std::optional<std::size_t> got = read(entry.dataOffset + done, piece.data(), wanted);
        if (!got || *got != wanted)
            return EntryReadBack::Failed;
        done += wanted;
        if (!stream) {
            crc = libdeflate_crc32(crc, piece.data(), wanted);
            produced += wanted;
            continue;
        }
        stream->next_in = reinterpret_cast<Bytef*>(piece.data());
        stream->avail_in = static_cast<uInt>(wanted);
        // Inflated while it fills the whole window: zlib may hold output
        // after it has taken the last input byte.
        do {
            stream->next_out = reinterpret_cast<Bytef*>(window.data());
            stream->avail_out = static_cast<uInt>(window.size());
            const int result = inflate(stream.get(), Z_NO_FLUSH);
            const std::size_t out = window.size() - stream->avail_out;
            crc = libdeflate_crc32(crc, window.data(), out);
            produced += out;
            if (produced > record.size)
                return EntryReadBack::Damaged; // however much more it would make
            if (result == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (result != Z_OK && result != Z_BUF_ERROR)
                return EntryReadBack::Damaged;
            if (result == Z_BUF_ERROR && out == 0)
                break;
        } while (stream->avail_out == 0 || stream->avail_in > 0);
    }
    if ((stream && !ended) || crc != record.crc || produced != record.size)
        return EntryReadBack::Damaged;
    return EntryReadBack::Whole;
}

} // namespace korvane
