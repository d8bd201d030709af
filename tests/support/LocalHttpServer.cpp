/*
 * Serves scripted HTTP replies from a thread of its own. A Reply is a list of steps; ServerWorker
 * collects each connection's bytes, cuts off a request head, has the owner record it and look up
 * its reply, then plays the steps in order. Pauses and long runs of zeros suspend a connection
 * until a timer or the socket resumes it, so the others go on meanwhile. Sockets are touched on
 * the server thread alone, while the replies, recorded heads and byte count are shared with the
 * test under one mutex.
 */
#include "LocalHttpServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

namespace korvane::test {
namespace {

// Both the most zeros written at once and the backlog at which play() waits, so less than 8 MiB of
// them are queued on a connection.
constexpr qint64 kZeroPiece = 4 * 1024 * 1024;

} // namespace

// One Send step with the whole answer: ok("abc") gives "Content-Length: 3", the extra lines, a
// blank line and "abc". Nothing closes the connection, so it can carry another request.
Reply Reply::answer(int status, const QByteArray& reason, const QByteArray& body,
                    const QByteArray& extraHeaders)
{
    Reply reply;
    reply.send("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body);
    return reply;
}

Reply Reply::ok(const QByteArray& body, const QByteArray& extraHeaders)
{
    return answer(200, "OK", body, extraHeaders);
}

Reply Reply::redirect(int status, const QByteArray& location, const QByteArray& extraHeaders)
{
    return answer(status, "Redirect", "moved", "Location: " + location + "\r\n" + extraHeaders);
}

// The steps alternate between a piece and a pause, and the pause also follows the last piece. When
// chunked, the client then has the whole body but must still wait for the closing chunk to know
// it.
Reply Reply::paced(const QByteArray& body, int pieces, int pauseMs, Length length)
{
    const bool chunked = length == Length::Chunked;
    Reply reply;
    reply.send(chunked ? QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                       : "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                             "\r\n\r\n");
    for (int i = 0; i < pieces; ++i) {
        // Cutting at multiples of the whole size loses no byte to rounding: 10 bytes in 3 pieces
        // are cut at 0, 3, 6 and 10, giving 3, 3 and 4.
        const qsizetype from = body.size() * i / pieces;
        const QByteArray piece = body.mid(from, body.size() * (i + 1) / pieces - from);
        // A chunk's size is written in hexadecimal: 16 bytes are announced as "10".
        reply.send(chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n"
                           : piece);
        if (pauseMs > 0)
            reply.pause(pauseMs);
    }
    if (chunked)
        reply.send("0\r\n\r\n");
    return reply;
}

Reply& Reply::send(const QByteArray& bytes)
{
    steps_.append(Send{bytes});
    return *this;
}

Reply& Reply::pause(int milliseconds)
{
    steps_.append(Pause{milliseconds});
    return *this;
}

// Steps added after this one are never played: play() drops them when it closes.
Reply& Reply::close()
{
    steps_.append(Close{});
    return *this;
}

// Adds body bytes alone; the head, with a Content-Length that fits, has to be sent before.
Reply& Reply::zeros(qint64 count)
{
    steps_.append(Zeros{count});
    return *this;
}

// Lives on the server thread: reads request heads and plays replies.
class ServerWorker : public QObject
{
public:
    // Takes no parent, since an object with one cannot be moved to another thread.
    explicit ServerWorker(LocalHttpServer& owner) : owner_(owner) {}

    // Runs on the server thread, so that the sockets made here belong to it. Returns the port that
    // clients connect to, or 0 on failure.
    quint16 listen(const QString& certificateFile, const QString& keyFile, quint16 port)
    {
        const QByteArray relay = qgetenv("KORVANE_TLS_RELAY");
        // With a relay the server itself stays plain even when a certificate is given, as the
        // relay does the TLS.
        if (certificateFile.isEmpty() || !relay.isEmpty()) {
            server_ = new QTcpServer(this);
        } else {
            auto* sslServer = new QSslServer(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            QFile certificate(certificateFile);
            QFile key(keyFile);
            if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
                return 0;
            configuration.setLocalCertificate(QSslCertificate(certificate.readAll()));
            configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
            sslServer->setSslConfiguration(configuration);
            server_ = sslServer;
        }
        // This signal comes once a connection is in the queue that accept() empties; with TLS,
        // that is after the handshake.
        connect(server_, &QTcpServer::pendingConnectionAvailable, this, &ServerWorker::accept);
        // The port asked for counts for a plain server alone; with a certificate the system picks
        // one.
        if (!server_->listen(QHostAddress::LocalHost, certificateFile.isEmpty() ? port : 0))
            return 0;
        if (!certificateFile.isEmpty() && !relay.isEmpty())
            return listenThroughRelay(relay.toUShort(), certificateFile, keyFile);
        return server_->serverPort();
    }

    // Must run on the server thread. Accepted sockets are children of the worker, not of the
    // server, and go when the worker is deleted.
    void stop()
    {
        delete relay_;
        relay_ = nullptr;
        delete server_;
        server_ = nullptr;
    }

private:
    // Where this platform's TLS cannot serve (Wine), the build machine's
    // relay does it in front of the plain server; see tests/support/tls-relay.
    quint16 listenThroughRelay(quint16 relayPort, const QString& certificateFile,
                               const QString& keyFile)
    {
        QFile certificate(certificateFile);
        QFile key(keyFile);
        if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return 0;
        // The request is one line of JSON: the line breaks inside the certificate and key are
        // escaped, so the newline written at the end is the only one.
        const QJsonObject request{{"backend", server_->serverPort()},
                                  {"certificate", QString::fromLatin1(certificate.readAll())},
                                  {"key", QString::fromLatin1(key.readAll())}};
        relay_ = new QTcpSocket(this);
        relay_->connectToHost(QHostAddress::LocalHost, relayPort);
        // Written while still connecting; Qt keeps the bytes until the connection stands.
        relay_->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        if (!relay_->waitForConnected(5000) || !relay_->waitForBytesWritten(5000))
            return 0;
        // Waits by blocking, because the thread's event loop is busy with listen() and would
        // deliver no signals. The answer is a line with the relay's port; one that is no number
        // becomes 0 and so counts as a failure.
        while (!relay_->canReadLine())
            if (!relay_->waitForReadyRead(10000))
                return 0;
        return relay_->readLine().trimmed().toUShort();
    }

    // What one client has sent that is not yet used, and what is left of its current reply. While
    // `playing` is set, a timer or the draining socket will resume the reply, and new input is
    // merely buffered.
    struct Connection
    {
        QByteArray buffer;
        QList<Reply::Step> pending;
        bool playing = false;
        bool draining = false; // playing waits for the socket to take more
    };

    void accept()
    {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            // Taken from the server, which would otherwise delete it in stop().
            socket->setParent(this);
            // Entered before anything is connected, since read() and play() ignore a socket that
            // is not in the table.
            connections_.insert(socket, {});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 bytes) {
                owner_.countSent(bytes);
                auto it = connections_.find(socket);
                // Progress during a Pause must not resume the reply early, so `draining` is
                // checked and not `playing`. Both are cleared before play(), which returns at once
                // while `playing` is set.
                if (it != connections_.end() && it->draining) {
                    it->draining = false;
                    it->playing = false;
                    play(socket);
                }
            });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                connections_.remove(socket);
                // Deleted later, as the socket is still emitting this signal.
                socket->deleteLater();
            });
            // Bytes may have arrived before readyRead was connected, and no further signal need
            // come for them.
            read(socket);
        }
    }

    void read(QTcpSocket* socket)
    {
        auto it = connections_.find(socket);
        if (it == connections_.end())
            return;
        it->buffer += socket->readAll();
        play(socket);
    }

    // Plays steps until the reply has to wait, the connection closes or no complete head is left.
    // Called for new input as well as to resume, it does nothing while a wait is under way.
    void play(QTcpSocket* socket)
    {
        auto it = connections_.find(socket);
        if (it == connections_.end() || it->playing)
            return;
        Connection& connection = *it;
        while (true) {
            // The next head is looked at when the reply before it is played out, so requests sent
            // together are answered in order. A partial head stays in the buffer for the next
            // read().
            if (connection.pending.isEmpty()) {
                const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = connection.buffer.left(end + 4);
                connection.buffer.remove(0, end + 4);
                owner_.record(head);
                // "GET /a.zip?q HTTP/1.1" yields "/a.zip?q", query included. value() gives an
                // empty target for a line without a space, where indexing would be out of range.
                const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
                const QByteArray target = requestLine.value(1);
                // A copy of the steps, so a setReply() during the reply changes later requests and
                // not this one.
                connection.pending = owner_.replyFor(target).steps();
            }
            const Reply::Step step = connection.pending.takeFirst();
            if (const auto* send = std::get_if<Reply::Send>(&step)) {
                socket->write(send->bytes);
            } else if (const auto* zeros = std::get_if<Reply::Zeros>(&step)) {
                // The step goes back whole and waits for bytesWritten, which is sure to come while
                // bytes are queued, unless the connection ends.
                if (socket->bytesToWrite() >= kZeroPiece) {
                    connection.pending.prepend(step);
                    connection.playing = true;
                    connection.draining = true;
                    return;
                }
                static const QByteArray piece(kZeroPiece, '\0');
                // The remainder returns to the front of the list: a run of 10 MiB goes out as 4, 4
                // and 2 MiB, with the backlog checked before each.
                const qint64 size = std::min(zeros->count, kZeroPiece);
                socket->write(piece.constData(), size);
                if (zeros->count > size)
                    connection.pending.prepend(Reply::Zeros{zeros->count - size});
            } else if (const auto* pause = std::get_if<Reply::Pause>(&step)) {
                connection.playing = true;
                // The socket is the timer's context, so the timer cannot fire once the socket is
                // deleted. The lookup covers the time between its disconnection and its deletion.
                QTimer::singleShot(pause->milliseconds, socket, [this, socket] {
                    auto again = connections_.find(socket);
                    if (again == connections_.end())
                        return;
                    again->playing = false;
                    play(socket);
                });
                return;
            } else {
                // Bytes already queued are still sent before the close. Nothing may use
                // `connection` after disconnectFromHost(), which can emit disconnected at once and
                // so remove the entry it refers to.
                connection.pending.clear();
                socket->disconnectFromHost();
                return;
            }
        }
    }

    LocalHttpServer& owner_;
    QTcpServer* server_ = nullptr;
    QTcpSocket* relay_ = nullptr; // the relay keeps its listener while this is open
    QHash<QTcpSocket*, Connection> connections_;
};

LocalHttpServer::LocalHttpServer() : LocalHttpServer(QString(), QString()) {}

LocalHttpServer::LocalHttpServer(const QString& certificateFile, const QString& keyFile,
                                 quint16 port)
    : tls_(!certificateFile.isEmpty())
{
    worker_ = new ServerWorker(*this);
    worker_->moveToThread(&thread_);
    thread_.start();
    // Blocks until listen() is done, so port_ is set and the arguments captured by reference are
    // still alive.
    QMetaObject::invokeMethod(
        worker_, [&] { port_ = worker_->listen(certificateFile, keyFile, port); },
        Qt::BlockingQueuedConnection);
    // The destructor does not run when a constructor throws, so the thread has to be ended here.
    if (port_ == 0) {
        shutDown();
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
}

LocalHttpServer::~LocalHttpServer()
{
    shutDown();
}

// Called once for each server, by the destructor or by the failing constructor. The worker is
// deleted on its own thread, where its sockets live, and before quit(): without a running event
// loop the blocking call would never return.
void LocalHttpServer::shutDown()
{
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            worker_->stop();
            delete worker_;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

// May be called while the server runs; it replaces an earlier reply for the same target and holds
// for heads read from then on.
void LocalHttpServer::setReply(const QByteArray& target, const Reply& reply)
{
    QMutexLocker lock(&mutex_);
    replies_.insert(target, reply);
}

// Reads port_ without the lock, as it is written just once, while the constructor waits.
QString LocalHttpServer::baseUrl(const QString& host) const
{
    return (tls_ ? QStringLiteral("https://") : QStringLiteral("http://")) + host + ':' +
           QString::number(port_);
}

QList<QByteArray> LocalHttpServer::requests() const
{
    QMutexLocker lock(&mutex_);
    return requests_;
}

qsizetype LocalHttpServer::requestCount() const
{
    QMutexLocker lock(&mutex_);
    return requests_.size();
}

// Returns a copy, so the lock is not held while the reply is played.
Reply LocalHttpServer::replyFor(const QByteArray& target) const
{
    QMutexLocker lock(&mutex_);
    const auto it = replies_.constFind(target);
    if (it != replies_.constEnd())
        return *it;
    return Reply::answer(404, "Not Found", "no such package");
}

// Counts heads as well as bodies, over all connections.
qint64 LocalHttpServer::bytesSent() const
{
    QMutexLocker lock(&mutex_);
    return bytesSent_;
}

void LocalHttpServer::countSent(qint64 bytes)
{
    QMutexLocker lock(&mutex_);
    bytesSent_ += bytes;
}

// Called before the reply's first step, so a client that has received any of an answer finds its
// request already in requests().
void LocalHttpServer::record(const QByteArray& request)
{
    QMutexLocker lock(&mutex_);
    requests_.append(request);
}

} // namespace korvane::test
