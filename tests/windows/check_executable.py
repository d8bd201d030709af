#!/usr/bin/env python3
"""Checks what a Windows executable of Korvane carries, read with the build
machine's tools rather than by eye: its manifest, its version block and its
icon group. Usage: check_executable.py Korvane.exe"""

import os
import re
import struct
import subprocess
import sys
import tempfile

SUPPORTED_SYSTEMS = {
    "e2011457-1546-43c5-a5fe-008deee3d3f0": "Vista",
    "35138b9a-5d96-4fbd-8e2d-a2440225f93a": "7",
    "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38": "8",
    "1f676c76-80e1-4239-95bb-83d0f6d0da78": "8.1",
    "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a": "10",
}
# (width, bits per pixel): 8-bit and 32-bit images, 256 pixels in 32 bits only.
ICON_IMAGES = sorted([(s, 8) for s in (16, 24, 32, 48, 64)] +
                     [(s, 32) for s in (16, 24, 32, 48, 64, 256)])

failures = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what)
    if not condition:
        failures.append(what)


def resource(exe, kind):
    return subprocess.run(["wrestool", "-x", "--raw", "--type=" + kind, exe],
                          check=True, capture_output=True).stdout


def check_manifest(exe):
    manifest = resource(exe, "24").decode("utf-8")
    check(re.search(r"<dpiAwareness[^>]*>\s*PerMonitorV2\s*<", manifest) is not None,
          "manifest: per-monitor v2 DPI awareness")
    check(re.search(r'requestedExecutionLevel\s+level="asInvoker"', manifest) is not None,
          "manifest: runs as the invoking user (asInvoker)")
    check('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' in
          re.sub(r"\s+", " ", manifest), "manifest: common controls version 6")
    found = set(re.findall(r'supportedOS Id="\{([0-9a-f-]+)\}"', manifest))
    check(found == set(SUPPORTED_SYSTEMS),
          "manifest: supports Windows " + ", ".join(SUPPORTED_SYSTEMS.values()))


def version_strings(block):
    text = block.decode("utf-16-le", errors="replace")
    return {key: value for key, value in re.findall(r"(\w+)\x00+([^\x00]+)\x00", text)}


def check_version(exe):
    block = resource(exe, "16")
    fixed = block.find(struct.pack("<I", 0xFEEF04BD))
    check(fixed >= 0, "version block: fixed file information present")
    if fixed >= 0:
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", block, fixed + 8)
        check((file_ms, file_ls) == (0x00010000, 0), "version block: file version 1.0.0.0")
        check((product_ms, product_ls) == (0x00010000, 0), "version block: product version 1.0.0.0")
    strings = version_strings(block)
    check(strings.get("FileDescription") == "Korvane", "version block: description Korvane")
    check(strings.get("ProductName") == "Korvane", "version block: product name Korvane")
    check(strings.get("FileVersion") == "1.0.0.0", "version block: file version text 1.0.0.0")


def check_icon(exe):
    with tempfile.TemporaryDirectory() as folder:
        icon = os.path.join(folder, "group.ico")
        subprocess.run(["wrestool", "-x", "--type=14", "-o", icon, exe], check=True)
        listing = subprocess.run(["icotool", "-l", icon], check=True, capture_output=True,
                                 text=True).stdout
    images = sorted((int(w), int(b)) for w, b in
                    re.findall(r"--width=(\d+) .*--bit-depth=(\d+)", listing))
    check(images == ICON_IMAGES,
          "icon group: 16-64 px at 8 bits and 16-256 px at 32 bits, eleven images "
          f"(found {len(images)}: {images})")


def check_subsystem(exe):
    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], check=True,
                             capture_output=True, text=True).stdout
    check(re.search(r"Subsystem\s+0+2\s+\(Windows GUI\)", headers) is not None,
          "headers: a windowed program, no console")


def main():
    exe = sys.argv[1]
    check_subsystem(exe)
    check_manifest(exe)
    check_version(exe)
    check_icon(exe)
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")


if __name__ == "__main__":
    main()
