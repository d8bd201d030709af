#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <memory>
#include <variant>

namespace korvane::test {

// What the server does for one request: bytes to send, pauses and a close,
// in order. Lets a test build well-formed answers as well as broken ones.
class Reply
{
public:
    struct Send
    {
        QByteArray bytes;
    };
    struct Pause
    {
        int milliseconds;
    };
    struct Close
    {
    };
    // Zero bytes, written as the connection drains: a body of gigabytes is
    // never held whole.
    struct Zeros
    {
        qint64 count;
    };
    using Step = std::variant<Send, Pause, Close, Zeros>;

    // A complete answer with Content-Length; extraHeaders are whole lines,
    // each ending in "\r\n".
    static Reply answer(int status, const QByteArray& reason, const QByteArray& body = {},
                        const QByteArray& extraHeaders = {});
    static Reply ok(const QByteArray& body, const QByteArray& extraHeaders = {});
    static Reply redirect(int status, const QByteArray& location,
                          const QByteArray& extraHeaders = {});
    // A 200 answer whose body is sent in `pieces` nearly equal pieces, each
    // followed by a pause of `pauseMs` (none for 0): with its Content-Length
    // announced, or chunked, one chunk a piece, announcing none.
    enum class Length
    {
        Announced,
        Chunked,
    };
    static Reply paced(const QByteArray& body, int pieces, int pauseMs, Length length);

    Reply& send(const QByteArray& bytes);
    Reply& pause(int milliseconds);
    Reply& close();
    Reply& zeros(qint64 count);

    const QList<Step>& steps() const { return steps_; }

private:
    QList<Step> steps_;
};

class ServerWorker;

// An HTTP/1.1 server on 127.0.0.1 on a port the system picks, running on its
// own thread so that the synchronous download under test can talk to it. It
// answers each request by its target ("/updates/a.zip?q") from a table of
// replies, 404 for anything else, and records every request head it reads.
// With a certificate and key it speaks TLS instead. A plain server whose
// address was written down before it started, in a certificate, is given
// the port that the system picked then.
class LocalHttpServer
{
public:
    LocalHttpServer();
    LocalHttpServer(const QString& certificateFile, const QString& keyFile, quint16 port = 0);
    ~LocalHttpServer();

    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    void setReply(const QByteArray& target, const Reply& reply);
    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>" (https with TLS), without a trailing slash;
    // certificates name hosts, so https tests give "localhost".
    QString baseUrl(const QString& host = QStringLiteral("127.0.0.1")) const;
    QString url(const QString& target, const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return baseUrl(host) + target;
    }

    // The request heads read so far, each up to and including its blank line.
    QList<QByteArray> requests() const;
    qsizetype requestCount() const;
    // The bytes of all replies that reached the system's sockets so far:
    // what a client that stopped reading left unsent does not count.
    qint64 bytesSent() const;

private:
    friend class ServerWorker;
    void shutDown();
    Reply replyFor(const QByteArray& target) const;
    void record(const QByteArray& request);
    void countSent(qint64 bytes);

    bool tls_;
    quint16 port_ = 0;
    QThread thread_;
    ServerWorker* worker_ = nullptr;
    mutable QMutex mutex_;
    QHash<QByteArray, Reply> replies_;
    QList<QByteArray> requests_;
    qint64 bytesSent_ = 0;
};

} // namespace korvane::test
