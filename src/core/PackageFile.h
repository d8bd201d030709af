#pragma once

#include <QFile>
#include <QString>
#include <cstddef>

namespace korvane {

// The package on its way to the target path. The body goes into a hidden
// temporary file beside the target; only commit() puts it in place, flushed
// to disk and renamed over the target in one atomic step. So the earlier
// copy stays byte for byte as it was until a complete package replaces it,
// and a package that is not committed leaves nothing behind.
class PackageFile
{
public:
    // Throws DownloadError "Cannot create file "<target>". <reason>".
    explicit PackageFile(const QString& targetPath);
    ~PackageFile();

    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    // Throws DownloadError "Stream write error".
    void write(const char* data, std::size_t size);
    void commit();

private:
    void discard() noexcept;
    void writeBehind();

    QString targetPath_;
    QFile temporary_;
    bool committed_ = false;
    // Write-behind: how much is written, and how far write-back was started.
    qint64 written_ = 0;
    qint64 writeBackStarted_ = 0;
    bool writeBehindWorks_ = true;
};

} // namespace korvane
