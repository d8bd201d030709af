#pragma once

#include <QByteArray>
#include <QList>
#include <variant>

namespace korvane::test {

// An archive in pieces: bytes as they stand, and runs of zeros of any
// length, which a test generates as it serves or reads them.
using ArchivePiece = std::variant<QByteArray, qint64>;
using PiecedArchive = QList<ArchivePiece>;

// An archive of one entry of 4 GiB less a byte of zeros, the largest that
// needs no ZIP64 field: its 32-bit size is 0xFFFFFFFF, the value that
// stands for "in the ZIP64 field" where there is one. Stored, its data is
// one run of zeros; deflated, the whole archive is some 4 MiB of bytes.
// Damaged, one bit of its data is changed.
PiecedArchive LargestPlainEntry(bool deflated, bool damaged);

// The archive's length.
qint64 ArchiveLength(const PiecedArchive& archive);

} // namespace korvane::test
