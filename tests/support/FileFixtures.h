#pragma once

#include <QString>
#include <QtGlobal>

namespace korvane::test {

// Puts a symbolic link at `link` that points to `target`. False where the
// system refuses: Windows without developer mode or the right to make them.
bool MakeSymbolicLink(const QString& target, const QString& link);

// While it lives, nobody may add to or remove from a folder: its permissions
// on Linux (root passes anyway), a deny-write entry in its access control
// list on Windows.
class WriteProtection
{
public:
    explicit WriteProtection(const QString& folder);
    ~WriteProtection();

    WriteProtection(const WriteProtection&) = delete;
    WriteProtection& operator=(const WriteProtection&) = delete;

    bool active() const { return active_; }

private:
    QString folder_;
    bool active_ = false;
};

// Holds a file open as another program would, for reading, sharing it with
// others or not. On Linux, where files are never locked against renaming,
// sharing makes no difference.
class OpenElsewhere
{
public:
    OpenElsewhere(const QString& path, bool shared);
    ~OpenElsewhere();

    OpenElsewhere(const OpenElsewhere&) = delete;
    OpenElsewhere& operator=(const OpenElsewhere&) = delete;

    bool isOpen() const;
    // Everything readable through the handle, from its start.
    QByteArray readAll() const;

private:
    qintptr handle_;
};

// Holds a file the way a running download holds its part file: locked on
// Linux, open without sharing deletion on Windows.
class HeldByLiveDownload
{
public:
    explicit HeldByLiveDownload(const QString& path);
    ~HeldByLiveDownload();

    HeldByLiveDownload(const HeldByLiveDownload&) = delete;
    HeldByLiveDownload& operator=(const HeldByLiveDownload&) = delete;

    bool isHeld() const { return held_; }

private:
    qintptr handle_;
    bool held_ = false;
};

} // namespace korvane::test
