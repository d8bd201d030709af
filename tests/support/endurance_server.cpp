// The endurance test's server, in a process of its own so that the test
// measures only the downloads' memory. Prints "port N" and serves until it
// is killed.

#include "LocalHttpServer.h"
#include "ZipPackage.h"

#include <QCoreApplication>
#include <cstdio>

using korvane::test::LocalHttpServer;
using korvane::test::Reply;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    LocalHttpServer server;
    server.setReply("/ok.zip", Reply::ok(korvane::test::ZipPackage(QByteArray(200 * 1024, 'k'))));
    // Refused by the package check, which must hold nothing past its download.
    server.setReply("/sign-in.zip",
                    Reply::ok("<html>Sign in</html>", "Content-Type: text/html\r\n"));
    server.setReply("/moved.zip", Reply::redirect(302, "/ok.zip", "Set-Cookie: s=1\r\n"));
    server.setReply("/dropped.zip",
                    Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc").close());
    std::printf("port %u\n", server.port());
    std::fflush(stdout);
    return app.exec();
}
