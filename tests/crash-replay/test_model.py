"""The crash replay's reading of a record and its models, on hand-made records."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))

from crashreplay.folder import Checker, Folder  # noqa: E402
from crashreplay.model import Enumerator, Ext4Ordered, Pessimistic, exited_before  # noqa: E402
from crashreplay.steps import RENAME, Snapshot  # noqa: E402
from crashreplay.trace import read_trace  # noqa: E402

FOLDER = "/downloads"
PACKAGE = bytes(range(1, 256)) * 40 + b"end"  # two blocks and a half, no zeros
EARLIER = b"the earlier package"
MARK = "http://127.0.0.1:8080/package.zip"

OPEN = [
    '100 1.00 openat(AT_FDCWD</>, "/downloads", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 5</downloads>',
    '100 1.01 openat(5</downloads>, ".", O_RDWR|O_CLOEXEC|O_TMPFILE, 0666)'
    ' = 6</downloads/#12>(deleted)',
    # Split between threads, as strace prints a call that another interrupts.
    '101 1.02 pwrite64(6</downloads/#12>(deleted), ""..., 8192, 0 <unfinished ...>',
    '100 1.03 close(9<TCP:[1]>) = 0',
    '101 1.04 <... pwrite64 resumed>) = 8192',
    '101 1.045 pwrite64(6</downloads/#12>(deleted), ""..., 2011, 8192) = 2011',
    '100 1.05 fsetxattr(6</downloads/#12>(deleted), ""..., ""..., 33, 0) = 0',
]
FLUSH = ['100 1.06 fdatasync(6</downloads/#12>(deleted)) = 0']
MOVE = [
    '100 1.07 linkat(AT_FDCWD</>, "/proc/self/fd/6", 5</downloads>, ".zuzozarir.zip.x1.part",'
    ' AT_SYMLINK_FOLLOW) = 0',
    '100 1.08 renameat(5</downloads>, ".zuzozarir.zip.x1.part", 5</downloads>,'
    ' "zuzozarir.zip") = 0',
]
FOLDER_FLUSH = ['100 1.09 fsync(5</downloads>) = 0']
EXIT = ['100 1.10 +++ exited with 0 +++']

SOUND = OPEN + FLUSH + MOVE + FOLDER_FLUSH + EXIT


def replay(lines, model):
    """Every crash state of the record that breaks a promise, with why."""
    snapshot = Snapshot({"zuzozarir.zip": "earlier1"}, {"earlier1": EARLIER},
                        {"earlier1": None})
    recording = read_trace(lines, FOLDER, snapshot, mark=MARK)
    checker = Checker(recording, None, MARK)
    found = []
    for state in Enumerator(recording.steps, model).all_states():
        problems = checker.violations(Folder(recording, PACKAGE, state),
                                      exited_before(recording.steps, state.prefix))
        if problems:
            found.append((recording, state, problems))
    return found


class CrashReplayTest(unittest.TestCase):
    def test_sound_protocol_leaves_no_bad_state(self):
        for model in (Pessimistic(), Ext4Ordered()):
            with self.subTest(model=model.name):
                self.assertEqual(replay(SOUND, model), [])

    def test_missing_folder_flush_loses_the_rename(self):
        for model in (Pessimistic(), Ext4Ordered()):
            with self.subTest(model=model.name):
                found = replay(OPEN + FLUSH + MOVE + EXIT, model)
                lost_rename = [
                    problems for recording, state, problems in found
                    if [recording.steps[i].kind for i in state.missing] == [RENAME]
                    and state.prefix == len(recording.steps)]
                self.assertEqual(lost_rename, [[
                    "the name holds the earlier package, after the program reported success"]])

    def test_data_not_flushed_before_the_rename_leaves_a_damaged_package(self):
        for name, lines in (("no data flush", OPEN + MOVE + FOLDER_FLUSH + EXIT),
                            ("flushed after the rename", OPEN + MOVE + FLUSH + FOLDER_FLUSH + EXIT)):
            for model in (Pessimistic(), Ext4Ordered()):
                with self.subTest(name, model=model.name):
                    texts = {p for _, _, problems in replay(lines, model) for p in problems}
                    self.assertIn("the package's name holds the first 8192 bytes of the "
                                  "new package's 10203", texts)

    def test_ext4_leaves_a_short_file_but_no_unwritten_blocks(self):
        lines = OPEN + MOVE + FOLDER_FLUSH + EXIT
        pessimistic = {p for _, _, ps in replay(lines, Pessimistic()) for p in ps}
        ext4 = {p for _, _, ps in replay(lines, Ext4Ordered()) for p in ps}
        holes = ("the package's name holds 10203 bytes that differ from the new package "
                 "from offset 4096")
        self.assertIn(holes, pessimistic)
        self.assertNotIn(holes, ext4)
        self.assertTrue(all("the first" in p or "empty" in p for p in ext4), ext4)

    def test_failed_calls_change_nothing(self):
        failed = ['100 1.085 renameat(5</downloads>, ".zuzozarir.zip.x1.part", 5</downloads>,'
                  ' "zuzozarir.zip") = -1 EACCES (Permission denied)']
        snapshot = Snapshot({"zuzozarir.zip": "earlier1"}, {"earlier1": EARLIER},
                            {"earlier1": None})
        recording = read_trace(OPEN + FLUSH + MOVE[:1] + failed + EXIT, FOLDER, snapshot)
        self.assertEqual([s.kind for s in recording.steps],
                         ["write", "size", "write", "size", "xattr", "fdatasync", "link", "exit"])


if __name__ == "__main__":
    unittest.main()
