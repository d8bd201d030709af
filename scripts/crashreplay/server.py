"""The update server the runs fetch from, on 127.0.0.1 at a port the system picks."""
import http.server
import threading


class Server:
    """Serves the new package whole (/package.zip), not at all (/missing),
    cut short (/short), and half of it and then nothing until stopped
    (/stall), for a download that is killed while it runs."""

    def __init__(self, package):
        self.package = package
        self.release = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/missing":
                    self.send_error(404, "Not Found")
                    return
                if self.path not in ("/package.zip", "/short", "/stall"):
                    self.send_error(404, "Not Found")
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/zip")
                self.send_header("Content-Length", str(len(outer.package)))
                self.end_headers()
                if self.path == "/package.zip":
                    self.wfile.write(outer.package)
                    return
                self.wfile.write(outer.package[: len(outer.package) // 2])
                self.wfile.flush()
                if self.path == "/stall":
                    outer.release.wait(60)
                self.close_connection = True

            def log_message(self, *arguments):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()
