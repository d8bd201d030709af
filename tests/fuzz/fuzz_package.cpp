// Arbitrary bytes as a downloaded package: written through the package file
// as a download writes a body, then judged by the same checks that decide
// whether it may replace the earlier copy. It must never crash or hang, it
// must refuse with one of its three messages or accept, and libzip gives a
// second opinion on every input:
// - where every entry is stored or deflated, an input is accepted exactly
//   when libzip opens it with ZIP_CHECKCONS and reads every entry to its end
//   without an error;
// - where some entry is in another method or encrypted, an accepted input
//   still passes that open and the full read of its stored and deflated
//   entries.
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

namespace {

QTemporaryDir* TheFolder = nullptr;
bool AcceptAll = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TheFolder = new QTemporaryDir;
    FUZZ_CHECK(TheFolder->isValid());
    AcceptAll = std::getenv("KORVANE_FUZZ_ACCEPT_ALL") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    korvane::PackageFile package(TheFolder->filePath("zuzozarir.zip"));
    package.write(reinterpret_cast<const char*>(data), size);
    package.finish();
    FUZZ_CHECK(package.size() == size);
    bool accepted = true;
    try {
        korvane::CheckWholePackage(package, {});
    } catch (const korvane::DownloadError& error) {
        FUZZ_CHECK(IsPackageRefusal(error.what()) || IsDamagedPackage(error.what()));
        accepted = false;
    }
    // The shortest archive is its end record alone.
    FUZZ_CHECK(!accepted || size >= 22);
    if (AcceptAll)
        FUZZ_CHECK(accepted);

    const SecondOpinion libzip = AskLibzip(data, size);
    if (accepted)
        FUZZ_CHECK(libzip.opened && libzip.readableEntriesRead);
    if (libzip.opened && libzip.everyEntryReadable && libzip.readableEntriesRead)
        FUZZ_CHECK(accepted);
    return 0;
}
