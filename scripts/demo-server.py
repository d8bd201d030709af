#!/usr/bin/env python3
"""A stand-in update server for trying Korvane: serves FOLDER on 127.0.0.1.

Usage: demo-server.py FOLDER PORT_FILE [--rate MIB_PER_SECOND]
Listens on a port the system picks and writes that port to PORT_FILE. Each
answer's body goes out at no more than the rate (default 30 MiB/s), so that
a package of a few hundred MiB takes about as long as a real one over the
internet and the download can be watched; 0 sends at full speed.
"""
import argparse
import functools
import http.server
import shutil
import time

PIECE = 256 * 1024


class PacedHandler(http.server.SimpleHTTPRequestHandler):
    rate = 0  # bytes a second; 0 for no limit

    def copyfile(self, source, outputfile):
        if not self.rate:
            shutil.copyfileobj(source, outputfile)
            return
        start = time.monotonic()
        sent = 0
        while piece := source.read(PIECE):
            sent += len(piece)
            # Each piece goes out when the rate says its last byte is due.
            ahead = sent / self.rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)
            outputfile.write(piece)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("port_file")
    parser.add_argument("--rate", type=float, default=30.0, metavar="MIB_PER_SECOND")
    arguments = parser.parse_args()
    handler = functools.partial(type("Handler", (PacedHandler,),
                                     {"rate": arguments.rate * 1024 * 1024}),
                                directory=arguments.folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
        with open(arguments.port_file, "w") as out:
            out.write(str(server.server_address[1]))
        server.serve_forever()


if __name__ == "__main__":
    main()
