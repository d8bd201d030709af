#include "BusProbe.h"
#include "SleepBlock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

namespace korvane::platform {
namespace {

// logind answers at once; a system bus that does not is no reason to hold
// the download up for long.
constexpr int kCallTimeoutMs = 1000;

std::function<void(const std::string&)>& Observer()
{
    static std::function<void(const std::string&)> observer;
    return observer;
}

} // namespace

// logind's lock lasts as long as this copy of its file descriptor is open.
struct SleepBlock::Handle
{
    QDBusUnixFileDescriptor lock;
};

SleepBlock::SleepBlock(const std::string& reason)
{
    // Qt's connection waits without end for a bus that never answers.
    if (!SystemBusAnswers(std::chrono::milliseconds(kCallTimeoutMs)))
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // "block" rather than "delay": a delay lock only postpones sleep by a
    // few seconds.
    inhibit << QStringLiteral("sleep") << QStringLiteral("Korvane")
            << QString::fromStdString(reason) << QStringLiteral("block");
    const QDBusMessage reply = bus.call(inhibit, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return;
    const auto lock = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!lock.isValid())
        return;
    handle_ = std::make_unique<Handle>(Handle{lock});
    if (Observer())
        Observer()("Inhibit sleep block: " + reason);
}

SleepBlock::~SleepBlock()
{
    if (handle_ && Observer())
        Observer()("close the lock");
}

void ObserveSleepBlocksForTesting(std::function<void(const std::string& call)> observer)
{
    Observer() = std::move(observer);
}

} // namespace korvane::platform
