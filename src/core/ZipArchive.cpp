#include "ZipArchive.h"

#include "ZipLibrary.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace korvane {

// A read-only, seekable libzip source over a ReadAt: it only hands libzip
// the bytes it asks for.
class ZipArchive::Source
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
    // the next ones. A page is what the system reads from the disk anyway.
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

namespace {

struct SourceFree
{
    void operator()(zip_source_t* source) const { Zip().source_free(source); }
};

} // namespace

void ZipArchive::ArchiveDiscard::operator()(zip_t* archive) const
{
    Zip().discard(archive);
}

ZipArchive::ZipArchive(std::uint64_t size, const ReadAt& read)
{
    // Loaded here, before libzip calls back: no exception may cross its frames.
    const ZipLibrary& zip = Zip();
    source_ = std::make_unique<Source>(zip, size, read);
    // With ZIP_CHECKCONS, libzip takes only the last end record, as
    // unpackers do, where it would otherwise take the first that reads. But
    // libzip 1.7.3 then also refuses a local header written as a stream that
    // gives the size but not the CRC-32 (bsdtar and so Windows' own tar,
    // macOS's Finder), which every unpacker reads; such an archive is opened
    // again without it. Either way the directory check holds the headers
    // against each other, with the unpackers' rules.
    for (const int flags : {ZIP_RDONLY | ZIP_CHECKCONS, ZIP_RDONLY}) {
        std::unique_ptr<zip_source_t, SourceFree> zipSource(
            zip.source_function_create(&Source::callback, source_.get(), nullptr));
        if (!zipSource)
            return;
        zip_error_t error;
        zip.error_init(&error);
        archive_.reset(zip.open_from_source(zipSource.get(), flags, &error));
        zip.error_fini(&error);
        if (archive_) {
            // The archive took over the source and frees it with itself.
            static_cast<void>(zipSource.release());
            return;
        }
    }
}

ZipArchive::~ZipArchive() = default;

bool ZipArchive::opened() const
{
    return archive_ != nullptr;
}

std::uint64_t ZipArchive::entries() const
{
    const zip_int64_t entries = archive_ ? Zip().get_num_entries(archive_.get(), 0) : 0;
    return entries > 0 ? static_cast<std::uint64_t>(entries) : 0;
}

bool ZipArchive::reads(std::uint64_t index, const ZipEntryRecord& entry) const
{
    zip_stat_t stat;
    if (!archive_ || Zip().stat_index(archive_.get(), index, 0, &stat) != 0)
        return false;
    constexpr zip_uint64_t kValues = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                     ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    const bool encrypted = stat.encryption_method != ZIP_EM_NONE;
    // An encrypted entry's method is the one its encryption wraps.
    return (stat.valid & kValues) == kValues && stat.size == entry.size &&
           stat.comp_size == entry.compressedSize && stat.crc == entry.crc &&
           encrypted == entry.encrypted && (encrypted || stat.comp_method == entry.method);
}

} // namespace korvane
