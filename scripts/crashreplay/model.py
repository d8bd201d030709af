"""What a crash may lose of a run's steps, and the states it can leave.

A crash after the first k steps leaves those steps, less any that had not
reached the disk. A step has reached it for certain once a flush that covers
it has returned; any other may be missing, along with the steps that cannot
be on the disk without it. Every prefix is tried with each single step, and
each pair of steps, that may be missing, and with each write torn at a block
boundary.

Two models of what a flush covers and what may go missing:
- pessimistic: nothing is ordered but by flushes. A file's data and size are
  on the disk only after fsync or fdatasync of that file, its attributes
  only after fsync, a change to the folder's names only after fsync of the
  folder. Direct writes are no different: the drive may still hold them.
- ext4, data=ordered (Debian's default): changes to names and attributes
  go through the journal, which commits them in the order they were made,
  and which fsync, or fdatasync of a file that grew, commits whole; a file grows on the disk only once the data below its new
  size is there, so a crash can leave it short but never with blocks it did
  not write.
In both, a rename is atomic, as on every journaled file system, and a step
on a name needs the step that put the name there. A flush covers only what
had returned when it began. The ext4 model only adds orders to the
pessimistic one, so its states are some of the pessimistic one's: a fault
found only under the pessimistic model is one that ext4 happens to hide.
"""
from itertools import combinations

from .steps import (EXIT, FDATASYNC, FLUSH_STEPS, FOLDER_FSYNC, FSYNC, LINK, NAME_STEPS,
                    RENAME, SIZE, STATE_STEPS, UNLINK, WRITE, XATTR)


def names_of(step):
    if step.kind == RENAME:
        return {step.name, step.target}
    if step.kind in (LINK, UNLINK):
        return {step.name}
    return set()


def covers(flush, step):
    """Whether a flush that has returned puts `step` on the disk."""
    if flush.kind == FOLDER_FSYNC:
        return step.kind in NAME_STEPS
    if step.inode != flush.inode:
        return False
    if step.kind in (WRITE, SIZE):
        return True
    return step.kind == XATTR and flush.kind == FSYNC


class Pessimistic:
    name = "pessimistic"

    def needs(self, earlier, later):
        """Whether `later` cannot be on the disk without `earlier`."""
        return bool(names_of(earlier) & names_of(later))

    def covers(self, flush, step, steps):
        return covers(flush, step)


class Ext4Ordered(Pessimistic):
    name = "ext4-ordered"
    JOURNALED = (LINK, RENAME, UNLINK, XATTR)

    def needs(self, earlier, later):
        if super().needs(earlier, later):
            return True
        if earlier.kind in self.JOURNALED and later.kind in self.JOURNALED:
            return True
        return (later.kind == SIZE and earlier.kind == WRITE and earlier.inode == later.inode
                and earlier.offset < later.size)

    def covers(self, flush, step, steps):
        if covers(flush, step):
            return True
        # A flush commits the journal, and with it every change of names and
        # attributes made before it: fsync always, fdatasync where the file
        # grew since its last flush began.
        return step.kind in self.JOURNALED and (
            flush.kind != FDATASYNC or self.grew_since_last_flush(flush, steps))

    @staticmethod
    def grew_since_last_flush(flush, steps):
        since = 0
        for earlier in steps[:flush.index]:
            if earlier.kind in (FSYNC, FDATASYNC) and earlier.inode == flush.inode:
                since = earlier.begun
        return any(s.kind == SIZE and s.inode == flush.inode and since <= s.line < flush.begun
                   for s in steps[:flush.index])


MODELS = (Pessimistic(), Ext4Ordered())


class CrashState:
    """The steps of a prefix that reached the disk; a torn write's pieces."""

    def __init__(self, prefix, missing, torn=None):
        self.prefix = prefix  # how many steps had been taken
        self.missing = frozenset(missing)  # indexes of the steps lost
        self.torn = torn  # (index of a write, the range of it that was lost)

    def key(self):
        return (self.prefix, self.missing, self.torn)


class Enumerator:
    def __init__(self, steps, model):
        self.steps = steps
        self.model = model
        # For each step, the later steps that need it, transitively.
        self.dependents = {}
        for step in reversed(steps):
            found = set()
            if step.kind in STATE_STEPS:
                for later in steps[step.index + 1:]:
                    if later.kind in STATE_STEPS and model.needs(step, later):
                        found.add(later.index)
                        found |= self.dependents[later.index]
            self.dependents[step.index] = found

    def durable(self, prefix):
        """The state steps of the first `prefix` that a crash cannot lose."""
        result = set()
        for flush in self.steps[:prefix]:
            if flush.kind in FLUSH_STEPS:
                # Only what had returned when the flush began: a write that
                # ends while another thread flushes may miss that flush.
                result |= {s.index for s in self.steps[:flush.index]
                           if s.kind in STATE_STEPS and s.line < flush.begun
                           and self.model.covers(flush, s, self.steps)}
        # What a durable step needs is durable too.
        for index in sorted(result, reverse=True):
            result |= {s for s in range(index) if index in self.dependents[s]}
        return result

    def lost_with(self, indexes, prefix):
        lost = set(indexes)
        for index in indexes:
            lost |= {d for d in self.dependents[index] if d < prefix}
        return lost

    def states(self, prefix):
        durable = self.durable(prefix)
        optional = [s.index for s in self.steps[:prefix]
                    if s.kind in STATE_STEPS and s.index not in durable]
        seen = set()
        for count in (0, 1, 2):
            for chosen in combinations(optional, count):
                missing = frozenset(self.lost_with(chosen, prefix))
                if missing not in seen:
                    seen.add(missing)
                    yield CrashState(prefix, missing)
        # A write torn at each block boundary inside it: the blocks before
        # the boundary reached the disk and those after did not, or the
        # other way round.
        for index in optional:
            step = self.steps[index]
            if step.kind != WRITE:
                continue
            missing = frozenset(self.lost_with([index], prefix) - {index})
            end = step.offset + step.length
            for boundary in step.boundaries():
                yield CrashState(prefix, missing, (index, boundary, end))
                yield CrashState(prefix, missing, (index, step.offset, boundary))

    def all_states(self):
        for prefix in range(len(self.steps) + 1):
            yield from self.states(prefix)


def exited_before(steps, prefix):
    """The program's exit status if it came within the first `prefix` steps."""
    for step in steps[:prefix]:
        if step.kind == EXIT:
            return step.value
    return None
