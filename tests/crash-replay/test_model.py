"""The crash replay's reading of a record and its models, on hand-made records."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))

from crashreplay.folder import Checker, Folder  # noqa: E402
from crashreplay.model import Enumerator, Ext4Ordered, Pessimistic, exited_before  # noqa: E402
from crashreplay.steps import RENAME, Snapshot  # noqa: E402
from crashreplay.trace import TraceError, read_trace  # noqa: E402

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
# Over an earlier copy, which keeps a second name until the folder is
# flushed: given first, so that the package's own name is there only for
# its rename.
EARLIER_SECOND_NAME = [
    '100 1.065 linkat(5</downloads>, "zuzozarir.zip", 5</downloads>,'
    ' ".zuzozarir.zip.x2.part.old", 0) = 0',
]
EARLIER_SECOND_NAME_REMOVED = [
    '100 1.095 unlinkat(5</downloads>, ".zuzozarir.zip.x2.part.old", 0) = 0',
]

SOUND = OPEN + FLUSH + MOVE + FOLDER_FLUSH + EXIT


def replay(lines, model, folder=FOLDER, leftovers=None):
    """Every crash state of the record that breaks a promise, with why; the
    names that states leave beside the package go into `leftovers`."""
    snapshot = Snapshot({"zuzozarir.zip": "earlier1"}, {"earlier1": EARLIER},
                        {"earlier1": None})
    recording = read_trace(lines, folder, snapshot, mark=MARK)
    checker = Checker(recording, MARK)
    found = []
    for state in Enumerator(recording.steps, model).all_states():
        folder_state = Folder(recording, PACKAGE, state)
        if leftovers is not None:
            leftovers.update(folder_state.leftovers())
        problems = checker.violations(folder_state, exited_before(recording.steps, state.prefix))
        if problems:
            found.append((recording, state, problems))
    return found


class CrashReplayTest(unittest.TestCase):
    def test_sound_protocol_leaves_no_bad_state(self):
        for model in (Pessimistic(), Ext4Ordered()):
            with self.subTest(model=model.name):
                self.assertEqual(replay(SOUND, model), [])

    def test_replace_over_an_earlier_copy_leaves_only_second_names(self):
        # A failed folder flush puts the earlier copy back by its second name.
        undo = [
            '100 1.09 fsync(5</downloads>) = -1 EIO (Input/output error)',
            '100 1.091 renameat(5</downloads>, ".zuzozarir.zip.x2.part.old", 5</downloads>,'
            ' "zuzozarir.zip") = 0',
            '100 1.092 fsync(5</downloads>) = 0',
            '100 1.10 +++ exited with 1 +++',
        ]
        rows = (
            ("stored", OPEN + FLUSH + EARLIER_SECOND_NAME + MOVE + FOLDER_FLUSH
             + EARLIER_SECOND_NAME_REMOVED + EXIT),
            ("put back after a failed folder flush", OPEN + FLUSH + EARLIER_SECOND_NAME + MOVE
             + undo),
        )
        for name, lines in rows:
            for model in (Pessimistic(), Ext4Ordered()):
                with self.subTest(name, model=model.name):
                    leftovers = set()
                    self.assertEqual(replay(lines, model, leftovers=leftovers), [])
                    self.assertEqual(leftovers, {".zuzozarir.zip.x1.part",
                                                 ".zuzozarir.zip.x2.part.old"})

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

    def test_other_damage_is_reported(self):
        target = '100 1.065 openat(5</downloads>, "zuzozarir.zip", O_RDONLY) = 7</downloads/zuzozarir.zip>'
        rows = (
            ("target removed before the rename",
             ['100 1.07 unlinkat(5</downloads>, "zuzozarir.zip", 0) = 0'],
             "the earlier package's name leads nowhere"),
            ("mark set on the earlier package",
             [target, '100 1.07 fsetxattr(7</downloads/zuzozarir.zip>, ""..., ""..., 33, 0) = 0'],
             "the earlier package carries the origin mark"),
        )
        for name, extra, expected in rows:
            with self.subTest(name):
                lines = OPEN + FLUSH + extra + MOVE + FOLDER_FLUSH + EXIT
                texts = {p for _, _, ps in replay(lines, Pessimistic()) for p in ps}
                self.assertTrue(any(t.startswith(expected) for t in texts), texts)

    def test_a_flush_covers_only_what_returned_before_it_began(self):
        # The flush behind a download runs on a thread of its own, while the
        # next write is on its way.
        overlapping = [
            '102 1.044 fdatasync(6</downloads/#12>(deleted) <unfinished ...>',
            '101 1.045 pwrite64(6</downloads/#12>(deleted), ""..., 2011, 8192) = 2011',
            '102 1.046 <... fdatasync resumed>) = 0',
        ]
        lines = OPEN[:5] + overlapping + MOVE + FOLDER_FLUSH + EXIT
        texts = {p for _, _, ps in replay(lines, Pessimistic()) for p in ps}
        self.assertIn("the package's name holds the first 8192 bytes of the new package's 10203",
                      texts)

    def test_files_are_known_by_their_paths(self):
        # A wrapper's own file under the same descriptor number is not the
        # package's, and a folder whose name strace escapes is still the folder.
        wrapper = ['200 1.06 fdatasync(6</tmp/wrapper.log>) = 0']
        self.assertNotEqual(replay(OPEN + wrapper + MOVE + FOLDER_FLUSH + EXIT, Pessimistic()),
                            [])
        odd = r'/down loads/caf\303\251 \\ \"q\" \74x\76'
        folder = '/down loads/caf\u00e9 \\ "q" <x>'
        lines = [line.replace("/downloads", odd) for line in SOUND]
        self.assertEqual(replay(lines, Pessimistic(), folder), [])
        # Not one step lost on the way: without the folder's flush, the same
        # record breaks the promise.
        unflushed = [line.replace("/downloads", odd) for line in OPEN + FLUSH + MOVE + EXIT]
        self.assertNotEqual(replay(unflushed, Pessimistic(), folder), [])

    def test_calls_it_cannot_model_stop_the_replay(self):
        for call in (
                '100 1.07 ftruncate(6</downloads/#12>(deleted), 0) = 0',
                '100 1.07 fallocate(6</downloads/#12>(deleted), FALLOC_FL_KEEP_SIZE|'
                'FALLOC_FL_PUNCH_HOLE, 0, 4096) = 0',
                '100 1.07 writev(6</downloads/#12>(deleted), [{iov_base=""..., iov_len=4}], 1) = 4',
                '100 1.07 truncate("/downloads/zuzozarir.zip", 0) = 0',
                '100 1.07 openat(5</downloads>, "zuzozarir.zip", O_WRONLY|O_TRUNC) = 7'
                '</downloads/zuzozarir.zip>',
                '100 1.07 pwrite64(6</downloads/#12>(deleted), ""..., 10, 100) = 10'):
            with self.subTest(call):
                with self.assertRaises(TraceError):
                    replay(OPEN + [call] + FLUSH + MOVE + FOLDER_FLUSH + EXIT, Pessimistic())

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
