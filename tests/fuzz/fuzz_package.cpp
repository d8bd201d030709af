// Arbitrary bytes as a downloaded package: written through the package file
// as a download writes a body, then judged by the same checks that decide
// whether it may replace the earlier copy. It must never crash or hang, it
// must refuse with one of its three messages or accept, and libzip gives a
// second opinion on every input:
// - where every entry is stored or deflated, an input that libzip opens with
//   ZIP_CHECKCONS and reads every entry of to its end without an error is
//   accepted;
// - an accepted input passes that open, and where the walk through the
//   entries judged it, the full read of its stored and deflated entries too.
//   Where the walk could not follow the archive to its end (an entry whose
//   local header says it is encrypted or in another method, with a length
//   told only after its data; bytes between entries; headers that disagree
//   on whether an entry is encrypted), the structural check alone decides.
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
        FUZZ_CHECK(libzip.opened);
    if (accepted && package.contents().verdict() == korvane::ZipStreamCheck::Verdict::Sound)
        FUZZ_CHECK(libzip.readableEntriesRead);
    if (libzip.opened && libzip.everyEntryReadable && libzip.readableEntriesRead)
        FUZZ_CHECK(accepted);
    return 0;
}
