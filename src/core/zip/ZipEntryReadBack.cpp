/*
 * Checks one archive entry by reading its data again and comparing the resulting CRC-32 and byte
 * count with the recorded ones. The entry's method picks the path: stored and deflated data share
 * one loop, while bzip2 and LZMA set up their decoders and hand them to a common one. Both loops
 * read a piece, turn it into output, and add that output to a running checksum and count, so the
 * buffers here do not grow with the entry. A verdict of Whole is reached only after the last
 * comparison, and no state is kept between calls.
 */
#include "ZipEntryReadBack.h"

#include "Bzip2Decoder.h"
#include "LzmaDecoder.h"
#include "ZipFormat.h"

#include <algorithm>
#include <array>
#include <libdeflate.h>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace korvane {
namespace {

constexpr std::size_t kPiece = 256 * 1024;
constexpr std::size_t kWindow = 64 * 1024;

// Owns a stream that inflateInit2 has already accepted, so every return path, early ones included,
// releases zlib's own state before the struct.
struct InflateEnd
{
    void operator()(z_stream* stream) const
    {
        inflateEnd(stream);
        delete stream;
    }
};

EntryReadBack ReadStoredOrDeflated(const ReadAt& read, const ZipListedEntry& entry)
{
    const ZipEntryRecord& record = entry.record;
    std::unique_ptr<z_stream, InflateEnd> stream;
    if (record.method == zip::kDeflated) {
        auto fresh = std::make_unique<z_stream>();
        // Negative window bits select raw deflate, since ZIP data carries no zlib header or
        // trailer. Until this succeeds a plain unique_ptr holds the struct, so inflateEnd does not
        // run on a stream that was not set up.
        if (inflateInit2(fresh.get(), -MAX_WBITS) != Z_OK)
            return EntryReadBack::Failed;
        stream.reset(fresh.release());
    }
    std::vector<char> piece(kPiece);
    std::vector<char> window(stream ? kWindow : 0);
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    bool ended = false; // the deflate stream
    // With a compressed size of zero the loop is skipped: a stored entry is then Whole if its
    // CRC-32 and size are zero too, a deflated one is Damaged because its stream did not end.
    for (std::uint64_t done = 0; done < record.compressedSize && !ended;) {
        // The last piece is cut to what remains: 600 KiB is read as 256, 256 and 88 KiB.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, record.compressedSize - done));
        const std::optional<std::size_t> got = read(entry.dataOffset + done, piece.data(), wanted);
        // A short read says nothing about the entry's data, so it counts as Failed and not as
        // Damaged.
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
            // Tested after each window, so output runs past the recorded size by at most 64 KiB
            // before decoding stops.
            if (produced > record.size)
                return EntryReadBack::Damaged; // however much more it would make
            if (result == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (result != Z_OK && result != Z_BUF_ERROR)
                return EntryReadBack::Damaged;
            // No progress was possible, as when the previous call filled the window exactly and
            // had taken all input. That is no damage yet: the next piece may continue the stream.
            if (result == Z_BUF_ERROR && out == 0)
                break;
        } while (stream->avail_out == 0 || stream->avail_in > 0);
    }
    // Stored data has no end to reach, but its two sizes must agree: 10 bytes read against a
    // recorded size of 12 are Damaged.
    if ((stream && !ended) || crc != record.crc || produced != record.size)
        return EntryReadBack::Damaged;
    return EntryReadBack::Whole;
}

// The `length` bytes at `offset`, a compressed stream that must end within
// them, through `decoder`, whose stream is started: bytes after its end are
// skipped, as for deflate.
template <typename Decoder>
EntryReadBack ReadThrough(Decoder& decoder, const ReadAt& read, std::uint64_t offset,
                          std::uint64_t length, const ZipEntryRecord& record)
{
    std::vector<char> piece(kPiece);
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    bool ended = false;
    for (std::uint64_t done = 0; done < length && !ended;) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - done));
        const std::optional<std::size_t> got = read(offset + done, piece.data(), wanted);
        if (!got || *got != wanted)
            return EntryReadBack::Failed;
        done += wanted;
        // Decoded while input is left or the window filled: the decoder may
        // hold output after it has taken the last input byte.
        for (std::string_view input(piece.data(), wanted);
             !ended && (!input.empty() || decoder.mayHoldOutput());) {
            const DecodeStep step = decoder.decode(input);
            crc = libdeflate_crc32(crc, step.out.data(), step.out.size());
            produced += step.out.size();
            if (produced > record.size)
                return EntryReadBack::Damaged; // however much more it would make
            // A step that takes nothing and gives nothing while input is left would repeat
            // forever, so it counts as damage.
            if (step.result == DecodeResult::Invalid ||
                (!input.empty() && step.taken == 0 && step.out.empty()))
                return EntryReadBack::Damaged;
            input.remove_prefix(step.taken);
            ended = step.result == DecodeResult::End;
        }
    }
    if (!ended || crc != record.crc || produced != record.size)
        return EntryReadBack::Damaged;
    return EntryReadBack::Whole;
}

EntryReadBack ReadBzip2(const ReadAt& read, const ZipListedEntry& entry)
{
    // On the heap: each decoder's window is 64 KiB.
    const auto decoder = std::make_unique<Bzip2Decoder>();
    return ReadThrough(*decoder, read, entry.dataOffset, entry.record.compressedSize, entry.record);
}

EntryReadBack ReadLzma(const ReadAt& read, const ZipListedEntry& entry)
{
    const ZipEntryRecord& record = entry.record;
    // Also keeps the subtraction of the header size below from wrapping around.
    if (record.compressedSize < LzmaDecoder::kHeaderSize)
        return EntryReadBack::Damaged;
    // The local header's flags say whether an end marker ends the stream,
    // as the walk reads them.
    std::array<char, 2> flags;
    std::array<char, LzmaDecoder::kHeaderSize> header;
    // The flags follow the local header's 4-byte signature and 2-byte version, hence offset 6.
    const std::optional<std::size_t> gotFlags = read(record.offset + 6, flags.data(), flags.size());
    const std::optional<std::size_t> got = read(entry.dataOffset, header.data(), header.size());
    if (!gotFlags || *gotFlags != flags.size() || !got || *got != header.size())
        return EntryReadBack::Failed;
    const bool endMarker = (zip::Le16(flags.data()) & zip::kLzmaEndMarker) != 0;
    const auto decoder = std::make_unique<LzmaDecoder>();
    switch (
        decoder->start(std::string_view(header.data(), header.size()), endMarker, record.size)) {
    case LzmaDecoder::Start::Ready:
        break;
    case LzmaDecoder::Start::Invalid:
        return EntryReadBack::Damaged;
    case LzmaDecoder::Start::Unsupported:
        return EntryReadBack::NotRead;
    }
    // The LZMA header counts towards the compressed size but is already consumed, so both the
    // start and the length move past it.
    return ReadThrough(*decoder, read, entry.dataOffset + header.size(),
                       record.compressedSize - header.size(), record);
}

} // namespace

EntryReadBack ReadEntryBack(const ReadAt& read, const ZipListedEntry& entry)
{
    // Comes before the method, because the CRC-32 is that of the plain data: encrypted bytes run
    // through these paths would look Damaged.
    if (entry.record.encrypted)
        return EntryReadBack::NotRead;
    switch (entry.record.method) {
    case zip::kStored:
    case zip::kDeflated:
        return ReadStoredOrDeflated(read, entry);
    case zip::kBzip2:
        return ReadBzip2(read, entry);
    case zip::kLzma:
        return ReadLzma(read, entry);
    default:
        return EntryReadBack::NotRead;
    }
}

} // namespace korvane
