#pragma once

// The second opinion's own walk of a central directory: the records that
// the end record (or the ZIP64 end record its locator points at) lists, at
// the offsets they record, for the rules that say where libzip is wrong.
// It checks nothing but that each record is there and within the bytes.

#include "zip/ZipFormat.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct ListedEntry
{
    std::size_t record = 0; // where the directory record begins
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t offset = 0; // of the local header
    std::uint64_t disk = 0;
    bool zip64Field = false; // whether the record carries a ZIP64 extra field
    bool zip64Whole = true;  // whether it holds every value the record leaves to it
};

// The records listed by the end record at `end` of `bytes`, in order, up to
// the first that is not there.
inline std::vector<ListedEntry> ListedEntries(std::string_view bytes, std::size_t end)
{
    using korvane::zip::Le16;
    using korvane::zip::Le32;
    using korvane::zip::Le64;
    const auto at = [bytes](std::uint64_t offset) { return bytes.data() + offset; };
    const auto holds = [bytes](std::uint64_t offset, std::uint64_t length, std::string_view what) {
        return offset <= bytes.size() && length <= bytes.size() - offset &&
               bytes.substr(static_cast<std::size_t>(offset), what.size()) == what;
    };
    std::uint64_t count = Le16(at(end + 10));
    std::uint64_t offset = Le32(at(end + 16));
    if (end >= 20 && holds(end - 20, 20, std::string_view("PK\x06\x07", 4))) {
        const std::uint64_t record = Le64(at(end - 20 + 8));
        if (holds(record, 56, std::string_view("PK\x06\x06", 4))) {
            count = Le64(at(record + 32));
            offset = Le64(at(record + 48));
        }
    }
    std::vector<ListedEntry> entries;
    for (std::uint64_t index = 0; index < count && holds(offset, 46, "PK\x01\x02"); ++index) {
        const std::size_t record = static_cast<std::size_t>(offset);
        const std::uint64_t length = 46 + std::uint64_t(Le16(at(record + 28))) +
                                     Le16(at(record + 30)) + Le16(at(record + 32));
        if (!holds(record, length, ""))
            break;
        ListedEntry entry{record, Le32(at(record + 24)), Le32(at(record + 20)),
                          Le32(at(record + 42)), Le16(at(record + 34))};
        std::optional<std::string_view> zip64 = korvane::zip::Zip64Field(
            bytes.substr(record + 46 + Le16(at(record + 28)), Le16(at(record + 30))));
        entry.zip64Field = zip64.has_value();
        entry.zip64Whole = korvane::zip::TakeZip64(zip64, entry.size) &&
                           korvane::zip::TakeZip64(zip64, entry.compressedSize) &&
                           korvane::zip::TakeZip64(zip64, entry.offset);
        if (entry.disk == 0xffff && zip64) {
            entry.zip64Whole = entry.zip64Whole && zip64->size() >= 4;
            entry.disk = zip64->size() >= 4 ? Le32(zip64->data()) : entry.disk;
        }
        entries.push_back(entry);
        offset += length;
    }
    return entries;
}
