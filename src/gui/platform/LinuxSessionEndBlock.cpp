#include "SessionEndBlock.h"
#include "platform/BusProbe.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <optional>

// Which of the desktop's holds a user is shown, as their sources have it:
// GNOME Shell's end-session dialog lists the session manager's inhibitors
// that carry the logout flag, under the name and icon of the desktop entry
// their app id names, with the reason beneath. The desktop portal's Inhibit
// comes to the same inhibitor on GNOME, but with the empty app id that it
// gives a program outside a sandbox, and the Shell leaves such an entry out
// as a service's; KDE's portal takes no logout flag at all, and Plasma 5's
// logout screen lists no program. So the session manager is asked itself.
// No desktop shows logind's inhibitors, and logind lets a user's shutdown
// pass a block lock of that same user: its shutdown lock is a delay lock,
// the few seconds in which a download that the user chose to end anyway
// stops and clears up before the system goes down.

namespace korvane {
namespace {

// The session manager and logind answer at once; a bus that does not is no
// reason to hold the download up for long.
constexpr int kCallTimeoutMs = 1000;
constexpr std::chrono::milliseconds kBusAnswerLimit{1000};
// The installed desktop entry's id: GNOME Shell finds the name and icon by it.
constexpr char kApplicationId[] = "example.valdrenn.Korvane";
// The session manager's flag for ending the session, which a shutdown or a
// restart does too.
constexpr uint kInhibitLogout = 1;

std::function<void(const std::string&)>& Observer()
{
    static std::function<void(const std::string&)> observer;
    return observer;
}

void Observe(const std::string& call)
{
    if (Observer())
        Observer()(call);
}

// The session manager's inhibitor: its cookie, or nullopt where none was
// given.
std::optional<uint> InhibitLogout(const QString& reason)
{
    // Qt's connection would wait without end for a bus that accepts and
    // never speaks.
    if (!platform::SessionBusAnswers(kBusAnswerLimit))
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
        QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Inhibit"));
    // No window id: the app id names the program, and a Wayland window has
    // none to give.
    inhibit << QString::fromLatin1(kApplicationId) << 0u << reason << kInhibitLogout;
    const QDBusMessage reply = bus.call(inhibit, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.arguments().constFirst().metaType() != QMetaType::fromType<uint>())
        return std::nullopt;
    Observe("Inhibit logout: " + reason.toStdString());
    return reply.arguments().constFirst().toUInt();
}

// logind's shutdown delay lock, which lasts as long as this copy of its file
// descriptor is open; invalid where none was given.
QDBusUnixFileDescriptor DelayShutdown(QDBusConnection& bus, const QString& reason)
{
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("shutdown") << QStringLiteral("Korvane") << reason
            << QStringLiteral("delay");
    const QDBusMessage reply = bus.call(inhibit, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return {};
    return qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
}

} // namespace

// Holds the delay lock and hears logind announce the shutdown, on the
// window's thread.
class ShutdownWatch : public QObject
{
    Q_OBJECT

public:
    ShutdownWatch(QDBusUnixFileDescriptor lock, std::function<void()> ending)
        : lock_(std::move(lock)), ending_(std::move(ending))
    {
    }

    ~ShutdownWatch() override { release(); }

public slots:
    void prepareForShutdown(bool starting)
    {
        if (!starting || !lock_.isValid())
            return;
        Observe("PrepareForShutdown");
        ending_();
        // The system waits for this, or for logind's limit of a few seconds.
        release();
    }

private:
    void release()
    {
        if (!lock_.isValid())
            return;
        lock_ = QDBusUnixFileDescriptor();
        Observe("close the shutdown lock");
    }

    QDBusUnixFileDescriptor lock_;
    std::function<void()> ending_;
};

struct SessionEndBlock::Handle
{
    ~Handle()
    {
        if (cookie) {
            QDBusMessage uninhibit = QDBusMessage::createMethodCall(
                QStringLiteral("org.gnome.SessionManager"),
                QStringLiteral("/org/gnome/SessionManager"),
                QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Uninhibit"));
            uninhibit << *cookie;
            // Sent without waiting for the answer; should it go astray, the
            // session manager drops the inhibitor when the program's bus
            // connection ends.
            if (QDBusConnection::sessionBus().send(uninhibit))
                Observe("Uninhibit");
        }
    }

    std::optional<uint> cookie;
    std::unique_ptr<ShutdownWatch> shutdown;
};

SessionEndBlock::SessionEndBlock(QWidget*, const QString& reason, std::function<void()> ending)
    : handle_(std::make_unique<Handle>())
{
    handle_->cookie = InhibitLogout(reason);

    if (!platform::SystemBusAnswers(kBusAnswerLimit))
        return;
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected())
        return;
    QDBusUnixFileDescriptor lock = DelayShutdown(system, reason);
    if (!lock.isValid())
        return;
    Observe("Inhibit shutdown delay: " + reason.toStdString());
    auto watch = std::make_unique<ShutdownWatch>(std::move(lock), std::move(ending));
    // Only logind's own announcement counts: the name stands for its owner.
    if (!system.connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"),
            watch.get(), SLOT(prepareForShutdown(bool))))
        return; // a lock that nothing would release in time only holds the system up
    handle_->shutdown = std::move(watch);
}

SessionEndBlock::~SessionEndBlock() = default;

void ObserveSessionEndBlocksForTesting(std::function<void(const std::string& call)> observer)
{
    Observer() = std::move(observer);
}

} // namespace korvane

#include "LinuxSessionEndBlock.moc"
