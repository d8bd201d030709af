#pragma once

#include "DecodeStep.h"
#include "ZipEntryDigest.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

class Bzip2Decoder;
class LzmaDecoder;
class StreamInflater;

// Reads a ZIP archive's entries as its bytes stream by, so that a sound
// package is known to be sound when its last byte arrives, without the body
// being read back from the disk.
//
// It walks the local entries in order, from the first up to the central
// directory; bytes before the first entry (a self-extractor's stub, a shell
// script) are passed over to the first local header's signature. Stored
// data is checksummed; deflated, bzip2 and LZMA data is decoded through a
// fixed window and what comes out is checksummed and counted, so an entry
// that decodes past its recorded size is stopped there. An entry ends where
// its local header's size says, or, where that size is only told after the
// data, where its compressed stream ends or, for stored data, at the data
// descriptor that records the size of what came before it: data may hold
// the descriptor's signature itself. Entries in another method or encrypted
// are stepped over unread where their length is recorded.
//
// Every entry read adds the values its data had to a digest, which the
// package check holds against the digest of what the central directory
// lists: only equal digests make the walk's word final. Whatever the walk
// cannot vouch for, it stops at and leaves to a read-back of the listed
// entries: data that does not match its local header, a stub that holds a
// local header's signature itself, bytes between entries,
// descriptors it cannot find, entries in another method whose length only
// their end tells, LZMA written as a stream without an end marker, an LZMA
// dictionary larger than LzmaDecoder's largest. Its memory stays the same
// whatever the number of entries.
class ZipStreamCheck
{
public:
    ZipStreamCheck();
    ~ZipStreamCheck();

    ZipStreamCheck(const ZipStreamCheck&) = delete;
    ZipStreamCheck& operator=(const ZipStreamCheck&) = delete;

    // The body's next `size` bytes, in pieces of any size. Never throws.
    void feed(const char* data, std::size_t size);
    // False once the walk has ended: then feed() reads nothing.
    bool following() const;
    // Whether the walk read every local entry from the first to the start of
    // a central directory, so that digest() holds them all.
    bool reachedDirectory() const { return state_ == State::Directory; }
    // The entries read, each with what its data held.
    const ZipEntryDigest& digest() const { return digest_; }

private:
    enum class State
    {
        Signature,
        Prefix,
        LocalHeader,
        StoredData,
        StoredUntilDescriptor,
        LzmaHeader,
        DecodedData,
        Descriptor,
        SkippedData,
        DecodedTail,
        Directory,
        GaveUp,
    };

    // One step of the walk; false when it needs more bytes.
    bool step();
    bool signature();
    bool prefix();
    bool localHeader();
    bool storedUntilDescriptor();
    bool lzmaHeader();
    bool decodedData();
    bool descriptor();
    // Stored data, data stepped over unread, or what follows the end of a
    // compressed stream, up to the length its local header records.
    bool dataOfRecordedLength();

    // Starts the decoder of the entry's method.
    void startDecoder();
    // The entry's decoder, on the next piece of its data.
    DecodeStep decode(std::string_view input);
    bool decoderMayHoldOutput() const;

    // The length of the data descriptor at `at` (kLongestDescriptor bytes
    // and the 4 after them) that records the sizes the entry's data had and
    // is followed by a record's signature, else 0.
    std::size_t descriptorLength(const char* at) const;
    void entryEnds();
    void checksum(const char* data, std::size_t size);

    // The stream's unread bytes, front first: what an earlier need() kept,
    // then the piece being fed.
    std::string_view front() const;
    // `size` unread bytes in one piece, or nullptr while fewer have arrived.
    const char* need(std::size_t size);
    void consume(std::size_t size);
    // Makes `bytes`, taken earlier, the front again.
    void putBack(std::string_view bytes);

    State state_ = State::Signature;
    std::string kept_;
    std::string_view input_;
    std::uint64_t position_ = 0; // of front() in the body

    ZipEntryRecord entry_; // the one being read, as its local header records it
    bool lengthAtEnd_ = false;
    bool lzmaEndMarker_ = false;
    std::uint64_t dataLeft_ = 0;  // compressed bytes still to come, where recorded
    std::uint64_t sizeLimit_ = 0; // what the entry may decode to
    std::uint32_t crc_ = 0;       // of what the data held so far
    std::uint64_t dataRead_ = 0;
    std::uint64_t produced_ = 0;
    // Each made for the first entry that needs it.
    std::unique_ptr<StreamInflater> inflater_;
    std::unique_ptr<Bzip2Decoder> bzip2_;
    std::unique_ptr<LzmaDecoder> lzma_;

    ZipEntryDigest digest_;
};

} // namespace korvane
