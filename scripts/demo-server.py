#!/usr/bin/env python3
"""A stand-in update server for trying Korvane: serves FOLDER on 127.0.0.1.

Usage: demo-server.py FOLDER PORT_FILE
Listens on a port the system picks and writes that port to PORT_FILE.
"""
import functools
import http.server
import sys


def main():
    folder, port_file = sys.argv[1], sys.argv[2]
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
        with open(port_file, "w") as out:
            out.write(str(server.server_address[1]))
        server.serve_forever()


if __name__ == "__main__":
    main()
