#include "ZipArchive.h"

#include "ZipFormat.h"
#include "ZipLibrary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace korvane {
namespace {

// A read-only, seekable libzip source over `read`. The archive's structure
// is untrusted input from the network: libzip, fuzzed where it is kept,
// parses it, and this only hands it the bytes it asks for.
class Source
{
public:
    Source(const ZipLibrary& zip, std::uint64_t size, const ReadAt& read)
        : zip_(zip), size_(size), read_(read)
    {
        zip_.error_init(&error_);
    }
    ~Source() { zip_.error_fini(&error_); }

    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command)
    {
        return static_cast<Source*>(self)->answer(data, length, command);
    }

private:
    zip_int64_t answer(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_.source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
        case ZIP_SOURCE_ACCEPT_EMPTY:
            return 0; // an empty answer is no package, though libzip would take it for one
        case ZIP_SOURCE_OPEN:
            position_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return readNext(static_cast<char*>(data), length);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t position =
                zip_.source_seek_compute_offset(position_, size_, data, length, &error_);
            if (position < 0)
                return -1;
            position_ = static_cast<std::uint64_t>(position);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(position_);
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) {
                zip_.error_set(&error_, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_.stat_init(stat);
            stat->size = size_;
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_.error_to_data(&error_, data, length);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        default:
            zip_.error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t readNext(char* data, zip_uint64_t length)
    {
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(length, size_ - std::min(position_, size_)));
        std::size_t done = 0;
        while (done < wanted) {
            const std::optional<std::size_t> got =
                wanted - done >= kPageSize ? readAt(position_, data + done, wanted - done)
                                           : fromPage(data + done, wanted - done);
            if (!got) {
                zip_.error_set(&error_, ZIP_ER_READ, 0);
                return -1;
            }
            if (*got == 0)
                break;
            done += *got;
            position_ += *got;
        }
        return static_cast<zip_int64_t>(done);
    }

    std::optional<std::size_t> readAt(std::uint64_t offset, char* data, std::size_t size)
    {
        const std::optional<std::size_t> got = read_(offset, data, size);
        return got && *got <= size ? got : std::nullopt;
    }

    // Headers are read a few bytes at a time; the page around them serves
    // the next ones, so that an archive of 70,000 small entries takes a few
    // thousand reads instead of a quarter of a million. A page is what the
    // system reads from the disk anyway.
    std::optional<std::size_t> fromPage(char* data, std::size_t size)
    {
        if (position_ < pageStart_ || position_ >= pageStart_ + pageFill_) {
            pageStart_ = position_ / kPageSize * kPageSize;
            const std::optional<std::size_t> got = readAt(pageStart_, page_.data(), kPageSize);
            if (!got)
                return std::nullopt;
            pageFill_ = *got;
            if (position_ >= pageStart_ + pageFill_)
                return 0;
        }
        const std::size_t count = std::min<std::size_t>(size, pageStart_ + pageFill_ - position_);
        std::memcpy(data, page_.data() + (position_ - pageStart_), count);
        return count;
    }

    static constexpr std::size_t kPageSize = 4096;

    const ZipLibrary& zip_;
    std::uint64_t size_;
    const ReadAt& read_;
    std::uint64_t position_ = 0;
    std::array<char, kPageSize> page_;
    std::uint64_t pageStart_ = 0;
    std::size_t pageFill_ = 0;
    zip_error_t error_;
};

struct SourceFree
{
    void operator()(zip_source_t* source) const { Zip().source_free(source); }
};

struct ArchiveDiscard
{
    void operator()(zip_t* archive) const { Zip().discard(archive); }
};

// libzip does not hold the end record against where the directory ends,
// though ZIP_CHECKCONS asks it to (it looks for the flag among the wrong
// ones). With entries, their local headers tie the archive together; with
// none, anything at all before the end record would pass for an empty
// archive. An empty archive is its end records alone.
bool StartsWithEndRecord(const ReadAt& read)
{
    std::array<char, 4> start{};
    if (read(0, start.data(), start.size()) != start.size())
        return false;
    const std::uint32_t signature = zip::Le32(start.data());
    return signature == zip::kEnd || signature == zip::kZip64End;
}

} // namespace

std::optional<std::uint64_t> WholeZipArchiveEntries(std::uint64_t size, const ReadAt& read)
{
    // Loaded here, before libzip calls back: no exception may cross its frames.
    const ZipLibrary& zip = Zip();
    Source source(zip, size, read);
    std::unique_ptr<zip_source_t, SourceFree> zipSource(
        zip.source_function_create(&Source::callback, &source, nullptr));
    if (!zipSource)
        return std::nullopt;
    // ZIP_CHECKCONS is what makes libzip hold the end record, the central
    // directory and every local header against each other; without it, it
    // opens an archive whose directory merely looks plausible.
    zip_error_t error;
    zip.error_init(&error);
    std::unique_ptr<zip_t, ArchiveDiscard> archive(
        zip.open_from_source(zipSource.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip.error_fini(&error);
    if (!archive)
        return std::nullopt;
    // The archive took over the source and frees it with itself.
    static_cast<void>(zipSource.release());
    const zip_int64_t entries = zip.get_num_entries(archive.get(), 0);
    if (entries < 0 || (entries == 0 && !StartsWithEndRecord(read)))
        return std::nullopt;
    return static_cast<std::uint64_t>(entries);
}

} // namespace korvane
