#include "ZipStreamCheck.h"

#include "Bzip2Decoder.h"
#include "LzmaDecoder.h"
#include "StreamInflater.h"
#include "ZipFormat.h"

#include <algorithm>
#include <libdeflate.h>
#include <limits>
#include <new>
#include <optional>

namespace korvane {
namespace {

using zip::Le32;
using zip::Le64;

constexpr std::string_view kDescriptorSignature("PK\x07\x08", 4);
// Signature, CRC-32 and two 64-bit sizes: the longest data descriptor.
constexpr std::size_t kLongestDescriptor = 24;
// A descriptor is known by the record whose signature follows it.
constexpr std::size_t kDescriptorView = kLongestDescriptor + 4;

constexpr std::string_view kLocalSignature("PK\x03\x04", 4);
// Deflate's greatest ratio is 1032 to 1.
constexpr std::uint64_t kMostPerByte = 1032;

// How many bytes at the end of `data` could begin `signature`.
std::size_t SignaturePrefixAtEnd(std::string_view data, std::string_view signature)
{
    for (std::size_t length = std::min<std::size_t>(data.size(), 3); length > 0; --length) {
        if (data.substr(data.size() - length) == signature.substr(0, length))
            return length;
    }
    return 0;
}

// Whether a record that may follow an entry's data begins at `at`.
bool RecordFollows(const char* at)
{
    switch (Le32(at)) {
    case zip::kLocalHeader:
    case zip::kDirectoryHeader:
    case zip::kEnd:
    case zip::kZip64End:
        return true;
    default:
        return false;
    }
}

} // namespace

ZipStreamCheck::ZipStreamCheck() = default;
ZipStreamCheck::~ZipStreamCheck() = default;

bool ZipStreamCheck::following() const
{
    return state_ != State::Directory && state_ != State::GaveUp;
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
    if (!following()) {
        // Nothing more is read: what the walk held goes, an LZMA dictionary
        // most of all, before the entries may be read back.
        kept_ = std::string();
        inflater_.reset();
        bzip2_.reset();
        lzma_.reset();
    }
}

bool ZipStreamCheck::step()
{
    switch (state_) {
    case State::Signature:
        return signature();
    case State::Prefix:
        return prefix();
    case State::LocalHeader:
        return localHeader();
    case State::StoredUntilDescriptor:
        return storedUntilDescriptor();
    case State::LzmaHeader:
        return lzmaHeader();
    case State::DecodedData:
        return decodedData();
    case State::Descriptor:
        return descriptor();
    case State::StoredData:
    case State::SkippedData:
    case State::DecodedTail:
        return dataOfRecordedLength();
    case State::Directory:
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
    case zip::kLocalHeader:
        state_ = State::LocalHeader;
        break;
    case zip::kDirectoryHeader:
    case zip::kZip64End:
    case zip::kEnd:
        state_ = State::Directory;
        break;
    default:
        // Bytes before the first entry are a stub (a self-extractor, a
        // shell script) that unpackers read past; anywhere else they are
        // what the walk cannot vouch for.
        state_ = position_ == 0 ? State::Prefix : State::GaveUp;
        break;
    }
    return true;
}

bool ZipStreamCheck::prefix()
{
    const std::string_view data = front();
    const std::size_t found = data.find(kLocalSignature);
    if (found != std::string_view::npos) {
        consume(found);
        state_ = State::Signature;
        return true;
    }
    // A signature cut at the end of this piece is looked at whole later.
    const std::size_t size = data.size() - SignaturePrefixAtEnd(data, kLocalSignature);
    if (size == 0)
        return need(4) != nullptr;
    consume(size);
    return true;
}

bool ZipStreamCheck::localHeader()
{
    const char* at = need(zip::kLocalHeaderSize);
    if (!at)
        return false;
    const std::size_t nameLength = zip::Le16(at + 26);
    const std::size_t extraLength = zip::Le16(at + 28);
    const std::size_t headerSize = zip::kLocalHeaderSize + nameLength + extraLength;
    at = need(headerSize);
    if (!at)
        return false;

    const std::uint16_t flags = zip::Le16(at + 6);
    entry_ = ZipEntryRecord{};
    entry_.offset = position_;
    entry_.encrypted = (flags & zip::kEncrypted) != 0;
    entry_.method = zip::Le16(at + 8);
    entry_.crc = Le32(at + 14);
    entry_.compressedSize = Le32(at + 18);
    entry_.size = Le32(at + 22);
    lengthAtEnd_ = (flags & zip::kLengthAtEnd) != 0;
    lzmaEndMarker_ = (flags & zip::kLzmaEndMarker) != 0;
    const std::string_view extra(at + zip::kLocalHeaderSize + nameLength, extraLength);
    const bool sizesKnown = zip::TakeLocalZip64Sizes(extra, entry_.compressedSize, entry_.size);
    consume(headerSize);

    crc_ = 0;
    dataRead_ = 0;
    produced_ = 0;
    dataLeft_ = lengthAtEnd_ ? std::numeric_limits<std::uint64_t>::max() : entry_.compressedSize;
    const bool decoded = entry_.method == zip::kDeflated || entry_.method == zip::kBzip2 ||
                         entry_.method == zip::kLzma;
    if (!lengthAtEnd_ && !sizesKnown) {
        state_ = State::GaveUp;
    } else if (entry_.encrypted || (entry_.method != zip::kStored && !decoded)) {
        // Not Korvane's to read: stepped over where its length is known, and
        // where only its end tells, nothing after it can be followed.
        state_ = lengthAtEnd_ ? State::GaveUp : State::SkippedData;
    } else if (entry_.method == zip::kStored) {
        state_ = lengthAtEnd_ ? State::StoredUntilDescriptor : State::StoredData;
    } else if (entry_.method == zip::kLzma && lengthAtEnd_ && !lzmaEndMarker_) {
        // Without its size or an end marker, nothing tells where it ends.
        state_ = State::GaveUp;
    } else {
        // Where the size is only told at the end, nothing bounds it before
        // then: some writers give entries of over 4 GiB 64-bit descriptors
        // without a ZIP64 field ahead of them.
        sizeLimit_ = lengthAtEnd_ ? std::numeric_limits<std::uint64_t>::max() : entry_.size;
        startDecoder();
    }
    return true;
}

void ZipStreamCheck::startDecoder()
{
    switch (entry_.method) {
    case zip::kBzip2:
        if (!bzip2_)
            bzip2_ = std::make_unique<Bzip2Decoder>();
        else
            bzip2_->reset();
        state_ = State::DecodedData;
        break;
    case zip::kLzma:
        if (!lzma_)
            lzma_ = std::make_unique<LzmaDecoder>();
        state_ = State::LzmaHeader;
        break;
    default:
        if (!inflater_)
            inflater_ = std::make_unique<StreamInflater>();
        inflater_->reset();
        state_ = State::DecodedData;
        break;
    }
}

DecodeStep ZipStreamCheck::decode(std::string_view input)
{
    switch (entry_.method) {
    case zip::kBzip2:
        return bzip2_->decode(input);
    case zip::kLzma:
        return lzma_->decode(input);
    default:
        return inflater_->inflate(input);
    }
}

bool ZipStreamCheck::decoderMayHoldOutput() const
{
    switch (entry_.method) {
    case zip::kBzip2:
        return bzip2_->mayHoldOutput();
    case zip::kLzma:
        return lzma_->mayHoldOutput();
    default:
        return inflater_->mayHoldOutput();
    }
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
        // Unread: what its local header records stands for it.
        digest_.add(entry_);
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
        const std::size_t size = data.size() - SignaturePrefixAtEnd(data, kDescriptorSignature);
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
    const char* at = need(kDescriptorView);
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

bool ZipStreamCheck::lzmaHeader()
{
    if (dataLeft_ < LzmaDecoder::kHeaderSize) {
        // The recorded data ends inside its header.
        state_ = State::GaveUp;
        return true;
    }
    const char* at = need(LzmaDecoder::kHeaderSize);
    if (!at)
        return false;
    const std::optional<std::uint64_t> size =
        lengthAtEnd_ ? std::nullopt : std::optional<std::uint64_t>(entry_.size);
    if (lzma_->start(std::string_view(at, LzmaDecoder::kHeaderSize), lzmaEndMarker_, size) !=
        LzmaDecoder::Start::Ready) {
        state_ = State::GaveUp;
        return true;
    }
    consume(LzmaDecoder::kHeaderSize);
    dataRead_ += LzmaDecoder::kHeaderSize;
    if (!lengthAtEnd_)
        dataLeft_ -= LzmaDecoder::kHeaderSize;
    state_ = State::DecodedData;
    return true;
}

bool ZipStreamCheck::decodedData()
{
    const std::string_view data = front();
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>({data.size(), dataLeft_, kMaxDecodeInput}));
    if (size == 0 && !decoderMayHoldOutput()) {
        if (dataLeft_ > 0)
            return false;
        // The recorded data ends before its compressed stream does.
        state_ = State::GaveUp;
        return true;
    }
    const DecodeStep step = decode(data.substr(0, size));
    checksum(step.out.data(), step.out.size());
    produced_ += step.out.size();
    dataRead_ += step.taken;
    if (!lengthAtEnd_)
        dataLeft_ -= step.taken;
    consume(step.taken);
    if (!step.givenBack.empty()) {
        dataRead_ -= step.givenBack.size();
        if (!lengthAtEnd_)
            dataLeft_ += step.givenBack.size();
        putBack(step.givenBack);
    }
    // Stopped where it passes its recorded size, however much more the data
    // would make; an entry whose size is told only after it, where it makes
    // more for each byte than deflate ever can: bzip2 and LZMA make a
    // thousand times more than that of zeros, and the read-back, bounded by
    // the directory's size, is left to judge it.
    if (produced_ > sizeLimit_ ||
        (lengthAtEnd_ && produced_ / kMostPerByte > dataRead_ + kMostPerByte)) {
        state_ = State::GaveUp;
        return true;
    }
    switch (step.result) {
    case DecodeResult::End:
        if (lengthAtEnd_)
            state_ = State::Descriptor;
        else if (dataLeft_ > 0)
            state_ = State::DecodedTail; // never unpacked: what counts is what the stream makes
        else
            entryEnds();
        return true;
    case DecodeResult::More:
        // A decoder that went nowhere with input to take never will.
        if (size > 0 && step.taken == 0 && step.out.empty())
            state_ = State::GaveUp;
        return true;
    case DecodeResult::Invalid:
        break;
    }
    state_ = State::GaveUp;
    return true;
}

bool ZipStreamCheck::descriptor()
{
    const char* at = need(kDescriptorView);
    if (!at)
        return false;
    if (const std::size_t length = descriptorLength(at); length > 0) {
        consume(length);
        entryEnds();
        return true;
    }
    // Bytes after the stream, or a descriptor that does not record what the
    // data made: where the next entry begins is no longer known.
    state_ = State::GaveUp;
    return true;
}

std::size_t ZipStreamCheck::descriptorLength(const char* at) const
{
    // The signature is optional, and the sizes are 32-bit or 64-bit whether
    // or not the local header had a ZIP64 field: some writers give large
    // entries 64-bit ones without it, others small entries 64-bit ones. A
    // 32-bit reading can fit where the 64-bit one is meant (an empty entry's
    // sizes are all zeros), so a reading counts only where a record's
    // signature follows it. The checksum is not looked at: the directory's
    // is the one that counts.
    const std::size_t signature = std::string_view(at, 4) == kDescriptorSignature ? 4 : 0;
    const char* values = at + signature;
    if (Le32(values + 4) == dataRead_ && Le32(values + 8) == produced_ &&
        RecordFollows(values + 12))
        return signature + 12;
    if (Le64(values + 4) == dataRead_ && Le64(values + 12) == produced_ &&
        RecordFollows(values + 20))
        return signature + 20;
    return 0;
}

void ZipStreamCheck::entryEnds()
{
    if (lengthAtEnd_) {
        entry_.crc = crc_;
        entry_.compressedSize = dataRead_;
        entry_.size = produced_;
    } else if (crc_ != entry_.crc || produced_ != entry_.size) {
        // Data that does not match its local header: whether that damages
        // what an unpacker reads, only the directory tells.
        state_ = State::GaveUp;
        return;
    }
    digest_.add(entry_);
    state_ = State::Signature;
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

void ZipStreamCheck::putBack(std::string_view bytes)
{
    position_ -= bytes.size();
    kept_.insert(0, bytes);
}

void ZipStreamCheck::consume(std::size_t size)
{
    position_ += size;
    const std::size_t fromKept = std::min(size, kept_.size());
    kept_.erase(0, fromKept);
    input_.remove_prefix(size - fromKept);
}

} // namespace korvane
