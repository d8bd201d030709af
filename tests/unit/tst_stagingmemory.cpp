#include "PackageFile.h"
#include "platform/BlockBuffer.h"
#include "platform/StagingMemory.h"

#include <QFile>
#include <QTest>
#include <cstdint>
#include <cstring>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

using korvane::platform::StagingMemory;

namespace {

constexpr std::size_t kStagingSize =
    korvane::PackageFile::kBufferCount * korvane::PackageFile::kBufferSize;

} // namespace

class TestStagingMemory : public QObject
{
    Q_OBJECT

private slots:
    void alignedAndWhole();
    void contiguousWhereTheSystemOffers();
};

void TestStagingMemory::alignedAndWhole()
{
    StagingMemory memory(kStagingSize);
    char* const data = memory.data();
    QCOMPARE(reinterpret_cast<std::uintptr_t>(data) % korvane::platform::kBlockSize, 0u);
    for (std::size_t i = 0; i < kStagingSize; ++i)
        data[i] = static_cast<char>(i * 7 + i / 4096);
    for (std::size_t i = 0; i < kStagingSize; ++i) {
        if (data[i] != static_cast<char>(i * 7 + i / 4096))
            QFAIL(qPrintable(QStringLiteral("byte %1 changed").arg(i)));
    }
}

#ifdef Q_OS_LINUX
namespace {

// The KiB of huge pages in the mapping that holds `address`, or -1.
qint64 HugeKiBAt(const void* address)
{
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    bool inside = false;
    for (QByteArray line = maps.readLine(); !line.isEmpty(); line = maps.readLine()) {
        // A mapping starts with "start-end perms ...", its figures follow
        // as "Name: value kB".
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!fields.first().endsWith(':')) {
            const QList<QByteArray> range = fields.first().split('-');
            inside = range.size() == 2 && range[0].toULongLong(nullptr, 16) <= start &&
                     start < range[1].toULongLong(nullptr, 16);
        } else if (inside && fields.first() == "AnonHugePages:" && fields.size() > 1) {
            return fields[1].toLongLong();
        }
    }
    return -1;
}

// Whether the system gives a huge page right now to memory asked for the
// plainest way: where it has none free, it gives small pages instead.
bool SystemGivesHugePage()
{
    constexpr std::size_t kHuge = 2 * 1024 * 1024;
    void* taken =
        ::mmap(nullptr, 2 * kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (taken == MAP_FAILED)
        return false;
    auto* page = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(taken) + kHuge - 1) /
                                         kHuge * kHuge);
    ::madvise(page, kHuge, MADV_HUGEPAGE);
    std::memset(page, 1, kHuge);
    const bool given = HugeKiBAt(page) > 0;
    ::munmap(taken, 2 * kHuge);
    return given;
}

} // namespace
#endif

// Where the system gives a program huge pages, the staging memory is one:
// without it each buffer reaches the disk as several requests, and a fast
// download runs at half the disk's pace.
void TestStagingMemory::contiguousWhereTheSystemOffers()
{
#ifndef Q_OS_LINUX
    QSKIP("Only Linux gives a user's program huge pages without a privilege");
#else
    QFile setting(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!setting.open(QIODevice::ReadOnly) || setting.readAll().contains("[never]"))
        QSKIP("This system gives no huge pages");

    StagingMemory memory(kStagingSize);
    std::memset(memory.data(), 1, kStagingSize);
    const qint64 hugeKiB = HugeKiBAt(memory.data());
    QVERIFY2(hugeKiB >= 0, "the staging memory is in no mapping");
    // With its memory fragmented, the system may have no huge page free
    // for a while: then it gives none to anyone, which is no fault of ours.
    if (hugeKiB == 0 && !SystemGivesHugePage())
        QSKIP("The system has no huge page free just now");
    QCOMPARE(hugeKiB, qint64(kStagingSize / 1024));
#endif
}

QTEST_APPLESS_MAIN(TestStagingMemory)
#include "tst_stagingmemory.moc"
