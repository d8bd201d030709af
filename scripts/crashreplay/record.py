"""The runs: a folder made ready, korvane-fetch run under strace, and the
record read back; and the run after a crash that must sweep what was left."""
import io
import os
import random
import signal
import subprocess
import tempfile
import time
import zipfile

from .folder import TARGET, materialise
from .steps import Snapshot
from .trace import TRACED, read_trace

ORIGIN_MARK = "user.xdg.origin.url"
EARLIER_MARK = "http://updates.invalid/earlier.zip"


def make_package(seed, size):
    """A sound package of about `size` bytes: a stored entry of noise, whose
    size is no multiple of a block, and a deflated one of text."""
    generator = random.Random(seed)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("setup/payload.bin", generator.randbytes(size - 4321),
                         compress_type=zipfile.ZIP_STORED)
        text = "".join(f"line {i} of the release notes\n" for i in range(20000))
        archive.writestr("setup/notes.txt", text, compress_type=zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def read_mark(path):
    try:
        return os.getxattr(path, ORIGIN_MARK).decode()
    except OSError:
        return None


def take_snapshot(folder):
    names, data, marks = {}, {}, {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        status = os.lstat(path)
        inode = f"earlier{status.st_ino}"
        names[name] = inode
        with open(path, "rb") as file:
            data[inode] = file.read()
        marks[inode] = read_mark(path)
    return Snapshot(names, data, marks)


def put_earlier(folder, earlier):
    path = os.path.join(folder, TARGET)
    with open(path, "wb") as file:
        file.write(earlier)
        os.fsync(file.fileno())
    try:
        os.setxattr(path, ORIGIN_MARK, EARLIER_MARK.encode())
    except OSError:
        pass  # a file system without user attributes


def kill_midway(command, url, folder, timeout=30):
    """Starts a download that stalls halfway and kills it once its part file
    holds data, as a user's kill or a crash of the program would."""
    # In a session of its own, so that a wrapper's children die with it.
    process = subprocess.Popen(command + [url, os.path.join(folder, TARGET)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            parts = [n for n in os.listdir(folder) if n.endswith(".part")]
            if parts and os.path.getsize(os.path.join(folder, parts[0])) > 0:
                return parts
            if process.poll() is not None:
                raise RuntimeError("the download to be killed ended by itself")
            time.sleep(0.02)
        raise RuntimeError("the download to be killed wrote no part file")
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass  # it ended by itself, and its group with it
        process.wait()


def record(command, url, folder, trace_path, timeout=120):
    """Runs the download under strace; returns its exit status and the record."""
    snapshot = take_snapshot(folder)
    completed = subprocess.run(
        ["strace", "-f", "-yy", "-ttt", "-s", "0", "-o", trace_path, "-e",
         "trace=" + TRACED] + command + [url, os.path.join(folder, TARGET)],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
    with open(trace_path, encoding="utf-8", errors="replace") as trace:
        recording = read_trace(trace, folder, snapshot, mark=url)
    return completed.returncode, completed.stderr.decode(errors="replace").strip(), recording


def sweep_leaves(command, url, folder_state, scratch):
    """Makes the crash state real in a fresh folder, runs a download that
    fails (`url` answers 404) into it, and returns what is wrong with what
    that run leaves: anything beside the package, or a package changed."""
    with tempfile.TemporaryDirectory(dir=scratch) as into:
        materialise(folder_state, into)
        target = os.path.join(into, TARGET)
        before = None
        if os.path.exists(target):
            with open(target, "rb") as file:
                before = file.read()
        subprocess.run(command + [url, target], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        problems = []
        left = sorted(set(os.listdir(into)) - {TARGET})
        if left:
            problems.append("the next run leaves " + ", ".join(left))
        after = None
        if os.path.exists(target):
            with open(target, "rb") as file:
                after = file.read()
        if after != before:
            problems.append("the next run changes the package")
        return problems
