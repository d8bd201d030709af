#include "ZipStreamCheck.h"

#include "ZipFormat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <libdeflate.h>
#include <limits>
#include <new>
#include <zlib.h>

namespace korvane {
namespace {

using zip::kDigitalSignature;
using zip::kDirectoryHeader;
using zip::kEnd;
using zip::kLocalHeader;
using zip::kZip64End;
using zip::Le16;
using zip::Le32;
using zip::Le64;

constexpr std::string_view kDescriptorSignature("PK\x07\x08", 4);

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kDirectoryHeaderSize = 46;
// Signature, CRC-32 and two 64-bit sizes: the longest data descriptor.
constexpr std::size_t kLongestDescriptor = 24;
constexpr std::uint16_t kZip64ExtraField = 1;
constexpr std::uint32_t kInZip64Field = 0xffffffff;

constexpr std::uint16_t kEncrypted = 1 << 0;
constexpr std::uint16_t kLengthAtEnd = 1 << 3;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// The ZIP64 extra field among `extra`, where there is one.
std::string_view Zip64Field(std::string_view extra)
{
    while (extra.size() >= 4) {
        const std::uint16_t id = Le16(extra.data());
        const std::size_t length = std::min<std::size_t>(Le16(extra.data() + 2), extra.size() - 4);
        if (id == kZip64ExtraField)
            return extra.substr(4, length);
        extra.remove_prefix(4 + length);
    }
    return {};
}

// Takes a 64-bit value off the front of a ZIP64 field where the 32-bit one
// says it lives there; nothing where the field is too short.
void TakeZip64(std::string_view& field, std::uint64_t& value)
{
    if (value != kInZip64Field)
        return;
    if (field.size() >= 8) {
        value = Le64(field.data());
        field.remove_prefix(8);
    }
}

// How many bytes at the end of `data` could begin a descriptor's signature.
std::size_t SignaturePrefixAtEnd(std::string_view data)
{
    for (std::size_t length = std::min<std::size_t>(data.size(), 3); length > 0; --length) {
        if (data.substr(data.size() - length) == kDescriptorSignature.substr(0, length))
            return length;
    }
    return 0;
}

} // namespace

// A raw deflate stream inflated through a fixed window: what a small archive
// may claim to hold never takes more memory than this.
class ZipStreamCheck::Inflater
{
public:
    Inflater() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    ~Inflater()
    {
        if (ready_)
            inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ready() const { return ready_; }
    bool reset() { return inflateReset(&stream_) == Z_OK; }

    // Inflates from `input`: zlib's result, with how much it took and where
    // what came out is.
    int inflate(std::string_view input, std::size_t& taken, std::string_view& out)
    {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(input.size());
        stream_.next_out = reinterpret_cast<Bytef*>(window_.data());
        stream_.avail_out = static_cast<uInt>(window_.size());
        const int result = ::inflate(&stream_, Z_NO_FLUSH);
        taken = input.size() - stream_.avail_in;
        out = std::string_view(window_.data(), window_.size() - stream_.avail_out);
        return result;
    }

    // The most that one call to inflate() is given.
    static constexpr std::size_t kMaxInput = std::numeric_limits<uInt>::max();

private:
    z_stream stream_{};
    bool ready_ = false;
    std::array<char, 64 * 1024> window_;
};

ZipStreamCheck::ZipStreamCheck() = default;
ZipStreamCheck::~ZipStreamCheck() = default;

bool ZipStreamCheck::following() const
{
    return state_ != State::End && state_ != State::Damaged && state_ != State::GaveUp;
}

ZipStreamCheck::Verdict ZipStreamCheck::verdict() const
{
    if (state_ == State::Damaged)
        return Verdict::Damaged;
    return state_ == State::End ? Verdict::Sound : Verdict::NotJudged;
}

void ZipStreamCheck::feed(const char* data, std::size_t size)
{
    if (!following())
        return;
    input_ = std::string_view(data, size);
    try {
        while (following() && step()) {
        }
        // What is left of this piece must outlive it.
        kept_.append(input_);
    } catch (const std::bad_alloc&) {
        state_ = State::GaveUp;
    }
    input_ = {};
    if (!following())
        kept_ = std::string();
}

bool ZipStreamCheck::step()
{
    switch (state_) {
    case State::Signature:
        return signature();
    case State::LocalHeader:
        return localHeader();
    case State::StoredUntilDescriptor:
        return storedUntilDescriptor();
    case State::DeflatedData:
        return deflatedData();
    case State::Descriptor:
        return descriptor();
    case State::StoredData:
    case State::SkippedData:
    case State::DeflatedTail:
        return dataOfRecordedLength();
    case State::Resync:
        return resync();
    case State::DirectoryHeader:
        return directoryHeader();
    case State::End:
    case State::Damaged:
    case State::GaveUp:
        break;
    }
    return false;
}

bool ZipStreamCheck::signature()
{
    const char* at = need(4);
    if (!at)
        return false;
    switch (Le32(at)) {
    case kLocalHeader:
        state_ = inDirectory_ ? State::GaveUp : State::LocalHeader;
        break;
    case kDirectoryHeader:
        inDirectory_ = true;
        state_ = State::DirectoryHeader;
        break;
    case kZip64End:
    case kEnd:
    case kDigitalSignature:
        // Only an empty archive ends before a directory.
        state_ = inDirectory_ || position_ == 0 ? State::End : State::GaveUp;
        break;
    default:
        state_ = State::GaveUp;
        break;
    }
    return true;
}

bool ZipStreamCheck::localHeader()
{
    const char* at = need(kLocalHeaderSize);
    if (!at)
        return false;
    const std::size_t nameLength = Le16(at + 26);
    const std::size_t extraLength = Le16(at + 28);
    const std::size_t headerSize = kLocalHeaderSize + nameLength + extraLength;
    at = need(headerSize);
    if (!at)
        return false;

    const std::uint16_t flags = Le16(at + 6);
    entry_ = Entry{};
    entry_.offset = position_;
    entry_.encrypted = (flags & kEncrypted) != 0;
    entry_.method = Le16(at + 8);
    entry_.crc = Le32(at + 14);
    entry_.compressedSize = Le32(at + 18);
    entry_.size = Le32(at + 22);
    std::string_view zip64 =
        Zip64Field(std::string_view(at + kLocalHeaderSize + nameLength, extraLength));
    zip64_ = zip64.data() != nullptr;
    // A local header's ZIP64 field holds both sizes, the original first.
    if (entry_.size != kInZip64Field && zip64.size() >= 8)
        zip64.remove_prefix(8);
    TakeZip64(zip64, entry_.size);
    TakeZip64(zip64, entry_.compressedSize);
    consume(headerSize);

    lengthAtEnd_ = (flags & kLengthAtEnd) != 0;
    crc_ = 0;
    dataRead_ = 0;
    produced_ = 0;
    dataLeft_ = lengthAtEnd_ ? std::numeric_limits<std::uint64_t>::max() : entry_.compressedSize;
    if (entry_.encrypted || (entry_.method != kStored && entry_.method != kDeflated)) {
        // Not Korvane's to read: stepped over where its length is known, and
        // where only its end tells, nothing after it can be followed.
        state_ = lengthAtEnd_ ? State::GaveUp : State::SkippedData;
    } else if (entry_.method == kStored) {
        state_ = lengthAtEnd_ ? State::StoredUntilDescriptor : State::StoredData;
    } else {
        if (!inflater_)
            inflater_ = std::make_unique<Inflater>();
        if (!inflater_->ready() || !inflater_->reset()) {
            state_ = State::GaveUp;
            return true;
        }
        // Where the size is only told at the end, nothing bounds it before
        // then: some writers give entries of over 4 GiB 64-bit descriptors
        // without a ZIP64 field ahead of them.
        sizeLimit_ = lengthAtEnd_ ? std::numeric_limits<std::uint64_t>::max() : entry_.size;
        state_ = State::DeflatedData;
    }
    return true;
}

bool ZipStreamCheck::dataOfRecordedLength()
{
    const std::string_view data = front();
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), dataLeft_));
    if (size == 0 && dataLeft_ > 0)
        return false;
    if (state_ == State::StoredData) {
        checksum(data.data(), size);
        dataRead_ += size;
        produced_ += size;
    }
    dataLeft_ -= size;
    consume(size);
    if (dataLeft_ > 0)
        return true;
    if (state_ == State::SkippedData) {
        entries_.push_back(entry_);
        state_ = State::Signature;
    } else {
        entryEnds();
    }
    return true;
}

bool ZipStreamCheck::storedUntilDescriptor()
{
    const std::string_view data = front();
    if (data.empty())
        return false;
    const std::size_t candidate = data.find(kDescriptorSignature);
    if (candidate == std::string_view::npos) {
        // A signature cut at the end of this piece is looked at whole later.
        const std::size_t size = data.size() - SignaturePrefixAtEnd(data);
        if (size == 0)
            return need(4) != nullptr;
        checksum(data.data(), size);
        dataRead_ += size;
        consume(size);
        return true;
    }
    checksum(data.data(), candidate);
    dataRead_ += candidate;
    consume(candidate);
    const char* at = need(kLongestDescriptor);
    if (!at)
        return false;
    produced_ = dataRead_;
    if (const std::size_t length = descriptorLength(at); length > 0) {
        consume(length);
        entryEnds();
        return true;
    }
    // Not this entry's descriptor: the signature's first byte is data.
    checksum(at, 1);
    dataRead_ += 1;
    consume(1);
    return true;
}

bool ZipStreamCheck::deflatedData()
{
    if (dataLeft_ == 0) {
        // The recorded data ends before its deflate stream does.
        entryDamaged();
        return true;
    }
    const std::string_view data = front();
    if (data.empty())
        return false;
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>({data.size(), dataLeft_, Inflater::kMaxInput}));
    std::size_t taken = 0;
    std::string_view out;
    const int result = inflater_->inflate(data.substr(0, size), taken, out);
    checksum(out.data(), out.size());
    produced_ += out.size();
    dataRead_ += taken;
    if (!lengthAtEnd_)
        dataLeft_ -= taken;
    consume(taken);
    if (taken == 0 && out.empty() && result != Z_STREAM_END) {
        state_ = State::GaveUp; // zlib went nowhere: never loop on it
        return true;
    }
    if (produced_ > sizeLimit_) {
        // Stopped where it passes its recorded size, however much more the
        // data would make.
        entryDamaged();
        return true;
    }
    switch (result) {
    case Z_STREAM_END:
        if (lengthAtEnd_)
            state_ = State::Descriptor;
        else if (dataLeft_ > 0)
            state_ = State::DeflatedTail; // never unpacked: what counts is what the stream makes
        else
            entryEnds();
        return true;
    case Z_OK:
    case Z_BUF_ERROR:
        return true;
    case Z_MEM_ERROR:
        state_ = State::GaveUp;
        return true;
    default: // data that does not inflate
        entryDamaged();
        return true;
    }
}

bool ZipStreamCheck::descriptor()
{
    const char* at = need(kLongestDescriptor);
    if (!at)
        return false;
    if (const std::size_t length = descriptorLength(at); length > 0) {
        consume(length);
        entryEnds();
        return true;
    }
    // A descriptor that does not record what the data made: the data may be
    // damaged, or only the descriptor, which no unpacker reads. The entry
    // is held against the directory all the same, and the walk goes on
    // from the next header.
    entryEnds();
    state_ = State::Resync;
    return true;
}

bool ZipStreamCheck::resync()
{
    const std::string_view data = front();
    if (data.empty())
        return false;
    const std::size_t at = std::min(data.find(std::string_view("PK\x03\x04", 4)),
                                    data.find(std::string_view("PK\x01\x02", 4)));
    if (at != std::string_view::npos) {
        consume(at);
        state_ = State::Signature;
        return true;
    }
    // A signature cut at the end of this piece is looked at whole later.
    const std::size_t size = data.size() > 3 ? data.size() - 3 : 0;
    if (size == 0)
        return need(4) != nullptr;
    consume(size);
    return true;
}

std::size_t ZipStreamCheck::descriptorLength(const char* at) const
{
    // The signature is optional; the sizes are 64-bit where the local header
    // had a ZIP64 field, and some writers make them 64-bit without one. The
    // checksum is not looked at: the directory's is the one that counts.
    const std::size_t signature = std::string_view(at, 4) == kDescriptorSignature ? 4 : 0;
    const char* values = at + signature;
    const bool short32 = Le32(values + 4) == dataRead_ && Le32(values + 8) == produced_;
    const bool long64 = Le64(values + 4) == dataRead_ && Le64(values + 12) == produced_;
    if (zip64_ ? long64 : short32)
        return signature + (zip64_ ? 20 : 12);
    if (zip64_ ? short32 : long64)
        return signature + (zip64_ ? 12 : 20);
    return 0;
}

void ZipStreamCheck::entryEnds()
{
    if (lengthAtEnd_) {
        // Held against the directory's values when they arrive.
        entry_.crc = crc_;
        entry_.compressedSize = dataRead_;
        entry_.size = produced_;
    } else if (crc_ != entry_.crc || produced_ != entry_.size) {
        entryDamaged();
        return;
    }
    entry_.checked = true;
    entries_.push_back(entry_);
    state_ = State::Signature;
}

void ZipStreamCheck::entryDamaged()
{
    // Where only its end tells its length, what follows cannot be found.
    if (lengthAtEnd_) {
        state_ = State::Damaged;
        return;
    }
    // Judged when the directory comes: the rest of its data is stepped over.
    entry_.damaged = true;
    state_ = State::SkippedData;
}

bool ZipStreamCheck::directoryHeader()
{
    const char* at = need(kDirectoryHeaderSize);
    if (!at)
        return false;
    const std::size_t nameLength = Le16(at + 28);
    const std::size_t extraLength = Le16(at + 30);
    const std::size_t commentLength = Le16(at + 32);
    const std::size_t headerSize = kDirectoryHeaderSize + nameLength + extraLength + commentLength;
    at = need(headerSize);
    if (!at)
        return false;

    const std::uint16_t flags = Le16(at + 8);
    const std::uint16_t method = Le16(at + 10);
    const std::uint32_t crc = Le32(at + 16);
    std::uint64_t compressedSize = Le32(at + 20);
    std::uint64_t size = Le32(at + 24);
    std::uint64_t offset = Le32(at + 42);
    // A directory's ZIP64 field holds only the values too large for their
    // 32-bit fields, in this order.
    std::string_view zip64 =
        Zip64Field(std::string_view(at + kDirectoryHeaderSize + nameLength, extraLength));
    TakeZip64(zip64, size);
    TakeZip64(zip64, compressedSize);
    TakeZip64(zip64, offset);
    consume(headerSize);
    ++directoryEntries_;

    // Each directory entry must point at an entry the walk saw, and no two at
    // the same one: overlapping entries are how a small archive claims to
    // hold far more than it does.
    const auto entry =
        std::lower_bound(entries_.begin(), entries_.end(), offset,
                         [](const Entry& seen, std::uint64_t at) { return seen.offset < at; });
    if (entry == entries_.end() || entry->offset != offset || entry->listed ||
        entry->method != method) {
        state_ = State::Damaged;
        return true;
    }
    entry->listed = true;
    // An unpacker that goes by the directory reads the data in a way the
    // walk did not.
    if (entry->encrypted != ((flags & kEncrypted) != 0)) {
        state_ = State::GaveUp;
        return true;
    }
    if (entry->damaged ||
        (entry->checked &&
         (entry->crc != crc || entry->compressedSize != compressedSize || entry->size != size))) {
        state_ = State::Damaged;
        return true;
    }
    state_ = State::Signature;
    return true;
}

void ZipStreamCheck::checksum(const char* data, std::size_t size)
{
    crc_ = libdeflate_crc32(crc_, data, size);
}

std::string_view ZipStreamCheck::front() const
{
    return kept_.empty() ? input_ : std::string_view(kept_);
}

const char* ZipStreamCheck::need(std::size_t size)
{
    if (kept_.empty() && input_.size() >= size)
        return input_.data();
    if (kept_.size() < size) {
        const std::size_t more = std::min(size - kept_.size(), input_.size());
        kept_.append(input_.substr(0, more));
        input_.remove_prefix(more);
    }
    return kept_.size() >= size ? kept_.data() : nullptr;
}

void ZipStreamCheck::consume(std::size_t size)
{
    position_ += size;
    const std::size_t fromKept = std::min(size, kept_.size());
    kept_.erase(0, fromKept);
    input_.remove_prefix(size - fromKept);
}

} // namespace korvane
