#!/usr/bin/env python3
"""Writes sample packages for the demo update server.

Usage: make-sample-packages.py FOLDER INSTALL_TOKEN UPDATE_TOKEN [--install-size MIB]
Each token becomes FOLDER/updates/TOKEN.zip. The install disk is a stored
(uncompressed) ZIP archive of random data, as large as a real install disk
(default 300 MiB); the update disk holds a short note.
"""
import argparse
import os
import zipfile

PIECE = 4 * 1024 * 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("install_token")
    parser.add_argument("update_token")
    parser.add_argument("--install-size", type=float, default=300.0, metavar="MIB")
    arguments = parser.parse_args()
    updates = os.path.join(arguments.folder, "updates")
    os.makedirs(updates, exist_ok=True)

    install = os.path.join(updates, arguments.install_token + ".zip")
    remaining = int(arguments.install_size * 1024 * 1024)
    with zipfile.ZipFile(install, "w", zipfile.ZIP_STORED, allowZip64=True) as archive:
        archive.writestr("README.txt", "Install disk from the demo update server.\n")
        # Random data is what a compressed installer looks like, and needs
        # no time to compress.
        with archive.open("install.bin", "w", force_zip64=True) as payload:
            while remaining > 0:
                piece = min(PIECE, remaining)
                payload.write(os.urandom(piece))
                remaining -= piece

    update = os.path.join(updates, arguments.update_token + ".zip")
    with zipfile.ZipFile(update, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("README.txt", "Update disk from the demo update server.\n")


if __name__ == "__main__":
    main()
