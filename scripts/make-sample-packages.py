#!/usr/bin/env python3
"""Writes small sample packages for the demo update server.

Usage: make-sample-packages.py FOLDER TOKEN...
Each TOKEN becomes FOLDER/updates/TOKEN.zip, a ZIP archive with a short note.
"""
import os
import sys
import zipfile


def main():
    folder, tokens = sys.argv[1], sys.argv[2:]
    updates = os.path.join(folder, "updates")
    os.makedirs(updates, exist_ok=True)
    for token in tokens:
        path = os.path.join(updates, token + ".zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("README.txt", f"Sample package {token} from the demo update server.\n")


if __name__ == "__main__":
    main()
