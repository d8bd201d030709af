// Arbitrary bytes as a downloaded package: written through the package file
// as a download writes a body, then judged by the same checks that decide
// whether it may replace the earlier copy. It must never crash or hang, it
// must refuse with one of its three messages or accept, and libzip gives a
// second opinion on every verdict, on the archive the unpackers read, laid
// out as libzip reads it (see ArchivePlacement.h):
// - accepted: libzip opens it as unpackers do (without ZIP_CHECKCONS) and
//   reads every listed stored, deflated or bzip2 entry whole, a deflate
//   stream to its end, with its CRC-32;
// - refused as damaged: libzip opens it, and a listed entry fails that read
//   (a CRC-32, size or decode error), or a local header records other
//   values than its directory entry, which ZIP_CHECKCONS refuses, or it
//   lists an entry that libzip cannot read (LZMA);
// - refused as no package: libzip does not open it, with ZIP_CHECKCONS or
//   without, or fails to read a listed entry whole (refused either way), or
//   it is one of the shapes refused on purpose, such as entries that share
//   bytes. What this holds is that a package libzip reads whole is never
//   refused as no package.
// Where the input holds several end records, libzip may read another
// directory than the last, which counts, or none.
//
// With KORVANE_FUZZ_ACCEPT_ALL set, every input must be accepted:
// scripts/fuzz first runs the sound archives among the seeds that way.

#include "DownloadError.h"
#include "FuzzCheck.h"
#include "PackageCheck.h"
#include "PackageFile.h"
#include "PackageRefusal.h"
#include "SecondOpinion.h"

#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

QTemporaryDir* TheFolder = nullptr;
bool AcceptAll = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TheFolder = new QTemporaryDir;
    FUZZ_CHECK(TheFolder->isValid());
    // libFuzzer ends with exit(): the folder goes then, or every run of
    // every fork job would leave one.
    std::atexit([] { delete TheFolder; });
    AcceptAll = std::getenv("KORVANE_FUZZ_ACCEPT_ALL") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    korvane::PackageFile package(TheFolder->filePath("zuzozarir.zip"));
    package.write(reinterpret_cast<const char*>(data), size);
    package.finish();
    FUZZ_CHECK(package.size() == size);
    std::optional<std::string> refusal;
    try {
        korvane::CheckWholePackage(package, {});
    } catch (const korvane::DownloadError& error) {
        refusal = error.what();
        FUZZ_CHECK(IsPackageRefusal(*refusal) || IsDamagedPackage(*refusal));
    }
    // The shortest archive is its end record alone.
    FUZZ_CHECK(refusal || size >= 22);
    if (AcceptAll)
        FUZZ_CHECK(!refusal);

    const SecondOpinion libzip = AskLibzip(data, size);
    const bool readWhole = libzip.readableEntriesRead || libzip.endRecordsAmbiguous;
    const bool readDamaged =
        !libzip.readableEntriesRead || libzip.endRecordsAmbiguous || libzip.unreadableEntryListed;
    if (!refusal)
        FUZZ_CHECK((libzip.opened || libzip.endRecordsAmbiguous) && readWhole);
    else if (IsDamagedPackage(*refusal))
        FUZZ_CHECK((libzip.opened || libzip.endRecordsAmbiguous) &&
                   (readDamaged || !libzip.openedStrictly));
    else
        FUZZ_CHECK(!libzip.opened || !libzip.openedStrictly || libzip.refusedOnPurpose ||
                   libzip.endRecordsAmbiguous || !libzip.readableEntriesRead);
    return 0;
}
