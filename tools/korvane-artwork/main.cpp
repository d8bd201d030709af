// korvane-artwork OUTPUT_FOLDER: draws the window's picture and the program's
// icons (PNG in the hicolor sizes, and the Windows .ico) into OUTPUT_FOLDER.

#include "Artwork.h"
#include "IconFile.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

// Each write depends on `ok`, so the first failure skips the later ones, while files already saved
// stay. The images for the .ico are still drawn and encoded then, but the file is not opened. Exit
// status is 0 for success, 1 for a failed write and 2 for wrong usage.
int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fputs("usage: korvane-artwork OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    const QDir out(app.arguments().at(1));
    bool ok = out.mkpath(".");
    ok = ok && korvane::artwork::DrawPicture().save(out.filePath("picture.png"));
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        ok = ok && korvane::artwork::DrawIcon(size).save(
                       out.filePath(QStringLiteral("korvane-%1.png").arg(size)));

    QList<korvane::artwork::IconImage> images;
    for (const int size : {16, 24, 32, 48, 64})
        images.append({korvane::artwork::DrawIcon(size), 8});
    for (const int size : {16, 24, 32, 48, 64, 256})
        images.append({korvane::artwork::DrawIcon(size), 32});
    QFile ico(out.filePath("Korvane.ico"));
    ok = ok && ico.open(QIODevice::WriteOnly);
    const QByteArray bytes = korvane::artwork::WriteIconFile(images);
    // A short write, or -1 for an error, differs from the full size and counts as failure.
    ok = ok && ico.write(bytes) == bytes.size();
    if (!ok) {
        std::fputs("korvane-artwork: cannot write the artwork\n", stderr);
        return 1;
    }
    return 0;
}
