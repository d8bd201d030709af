#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Holds a ZIP archive's entries against the CRC-32 and the sizes that the
// archive records for them while its bytes stream by, so that a package
// damaged on its way (a failing proxy cache, a mirror's bad memory) is
// refused without the body being read back from the disk.
//
// It walks the local entries in order. Stored data is checksummed; deflated
// data is inflated through a fixed window and what comes out is checksummed
// and counted, so an entry that inflates past its recorded size is stopped
// there. An entry ends where its recorded size says, where its deflate
// stream ends, or, for stored data written as a stream, at the data
// descriptor that records the size of what came before it: data may hold
// the descriptor's signature itself. The central directory that follows
// must then list every entry seen once, at its offset, with the checksum
// and sizes the data had: the directory's values are the ones an unpacker
// reads, so they are the ones that count. For the same reason, an entry
// whose data does not match its local header damages the archive only
// where the directory lists it: no unpacker reads an entry left out.
//
// What the walk cannot follow it leaves to the structural check and then
// reads nothing more: a body that is no archive from its first byte, bytes
// between entries, entries in another method or encrypted whose length only
// their end tells, and an entry whose local header and directory entry
// disagree on whether it is encrypted. Entries in another method or
// encrypted whose length is recorded are stepped over unread.
class ZipStreamCheck
{
public:
    enum class Verdict
    {
        Sound,     // every directory entry matched the data it points at
        Damaged,   // some entry's data does not match what the archive records
        NotJudged, // the walk did not reach the end of the central directory
    };

    ZipStreamCheck();
    ~ZipStreamCheck();

    ZipStreamCheck(const ZipStreamCheck&) = delete;
    ZipStreamCheck& operator=(const ZipStreamCheck&) = delete;

    // The body's next `size` bytes, in pieces of any size. Never throws.
    void feed(const char* data, std::size_t size);
    // False once the verdict can no longer change: then feed() reads nothing.
    bool following() const;
    // The verdict on what has been fed so far, final after the last byte.
    Verdict verdict() const;
    // How many central directory entries the walk matched.
    std::uint64_t directoryEntries() const { return directoryEntries_; }

private:
    enum class State
    {
        Signature,
        LocalHeader,
        StoredData,
        StoredUntilDescriptor,
        DeflatedData,
        Descriptor,
        Resync,
        SkippedData,
        DeflatedTail,
        DirectoryHeader,
        End,
        Damaged,
        GaveUp,
    };

    struct Entry
    {
        std::uint64_t offset = 0; // of its local header
        std::uint16_t method = 0;
        bool encrypted = false;
        bool checked = false; // its data was read, not stepped over
        bool damaged = false; // its data does not match its local header
        bool listed = false;  // a directory entry points at it
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
    };

    class Inflater;

    // One step of the walk; false when it needs more bytes.
    bool step();
    bool signature();
    bool localHeader();
    bool storedUntilDescriptor();
    bool deflatedData();
    bool descriptor();
    bool resync();
    // Stored data, data stepped over unread, or what follows the end of a
    // deflate stream, up to the length its local header records.
    bool dataOfRecordedLength();
    bool directoryHeader();

    // The length of the data descriptor at `at` where it records the sizes
    // the entry's data had, else 0.
    std::size_t descriptorLength(const char* at) const;
    void entryEnds();
    // The entry's data does not match its local header.
    void entryDamaged();
    void checksum(const char* data, std::size_t size);

    // The stream's unread bytes, front first: what an earlier need() kept,
    // then the piece being fed.
    std::string_view front() const;
    // `size` unread bytes in one piece, or nullptr while fewer have arrived.
    const char* need(std::size_t size);
    void consume(std::size_t size);

    State state_ = State::Signature;
    bool inDirectory_ = false;
    std::string kept_;
    std::string_view input_;
    std::uint64_t position_ = 0; // of front() in the body

    Entry entry_; // the one being read
    bool lengthAtEnd_ = false;
    bool zip64_ = false;
    std::uint64_t dataLeft_ = 0;  // compressed bytes still to come, where recorded
    std::uint64_t sizeLimit_ = 0; // what the entry may inflate to
    std::uint32_t crc_ = 0;       // of what the data held so far
    std::uint64_t dataRead_ = 0;
    std::uint64_t produced_ = 0;
    std::unique_ptr<Inflater> inflater_;

    std::vector<Entry> entries_; // in the order, and so by the offset, they came
    std::uint64_t directoryEntries_ = 0;
};

} // namespace korvane
