"""A crash state made real, and what must hold of it."""
import os

from .steps import LINK, RENAME, SIZE, UNLINK, WRITE, XATTR

TARGET = "zuzozarir.zip"
EARLIER_PACKAGE = "the earlier package"
NEW_PACKAGE = "the new package"


class Folder:
    """The folder's names and files as a crash state leaves them."""

    def __init__(self, recording, package, state):
        snapshot = recording.snapshot
        self.names = dict(snapshot.names)
        self.sizes = {inode: len(data) for inode, data in snapshot.data.items()}
        self.marks = dict(snapshot.marks)
        self.writes = {}  # inode -> [(start, end)] that reached the disk, in order
        self.recording = recording
        self.package = package
        torn_index, lost_start, lost_end = state.torn or (None, 0, 0)
        for step in recording.steps[:state.prefix]:
            if step.index in state.missing:
                continue
            if step.kind == WRITE:
                ranges = [(step.offset, step.offset + step.length)]
                if step.index == torn_index:
                    ranges = [(a, b) for a, b in ((step.offset, lost_start),
                                                  (lost_end, step.offset + step.length))
                              if a < b]
                self.writes.setdefault(step.inode, []).extend(ranges)
            elif step.kind == SIZE:
                self.sizes[step.inode] = step.size
            elif step.kind == LINK:
                self.names[step.name] = step.inode
            elif step.kind == RENAME:
                self.names[step.target] = self.names.pop(step.name)
            elif step.kind == UNLINK:
                self.names.pop(step.name, None)
            elif step.kind == XATTR:
                self.marks[step.inode] = step.value
        for inode in recording.new_inodes:
            self.sizes.setdefault(inode, 0)

    def segments(self, inode):
        """The file as (start, end, where its bytes come from): "package" for
        what reached it of the writes, which carry the package's bytes at the
        same offsets; "before" for what it held; "zeros" for the rest."""
        size = self.sizes[inode]
        held = len(self.recording.snapshot.data.get(inode, b""))
        # Later writes over earlier ones change nothing: they carry the same bytes.
        covered = sorted((a, min(b, size)) for a, b in self.writes.get(inode, []) if a < size)
        result, position = [], 0

        def gap(until):
            if position < min(until, held):
                result.append((position, min(until, held), "before"))
            if max(position, held) < until:
                result.append((max(position, held), until, "zeros"))

        for start, end in covered:
            if end <= position:
                continue
            gap(start)
            result.append((max(start, position), end, "package"))
            position = end
        gap(size)
        return result

    def segment_bytes(self, inode, start, end, source):
        if source == "package":
            return self.package[start:end]
        if source == "before":
            return self.recording.snapshot.data[inode][start:end]
        return bytes(end - start)

    def content(self, inode):
        return b"".join(self.segment_bytes(inode, *segment) for segment in self.segments(inode))

    def content_key(self, inode):
        return (inode, self.sizes[inode], tuple(self.writes.get(inode, [])))

    def leftovers(self):
        """The names beside the package's."""
        return sorted(set(self.names) - {TARGET})


def first_difference(folder, inode, reference):
    """Where the file first differs from `reference` in their common length,
    or None; read range by range, without building the file."""
    for start, end, source in folder.segments(inode):
        end = min(end, len(reference))
        if start >= end:
            break
        if source == "package" and reference is folder.package:
            continue
        mine = folder.segment_bytes(inode, start, end, source)
        theirs = reference[start:end]
        if mine != theirs:
            return start + first_mismatch(mine, theirs)
    return None


def first_mismatch(mine, theirs):
    """Where two byte strings of one length first differ: block by block,
    then byte by byte in the block that differs."""
    for block in range(0, len(mine), 4096):
        if mine[block:block + 4096] != theirs[block:block + 4096]:
            return next(i for i in range(block, min(len(mine), block + 4096))
                        if mine[i] != theirs[i])
    return None


def describe(folder, inode, earlier):
    size = folder.sizes[inode]
    new = folder.package
    if earlier is not None and size == len(earlier) and \
            first_difference(folder, inode, earlier) is None:
        return EARLIER_PACKAGE
    if size == 0:
        return "an empty file"
    differs = first_difference(folder, inode, new)
    if differs is None:
        if size == len(new):
            return NEW_PACKAGE
        if size < len(new):
            return f"the first {size} bytes of the new package's {len(new)}"
        return f"the new package and {size - len(new)} bytes more"
    return f"{size} bytes that differ from the new package from offset {differs}"


class Checker:
    """Checks crash states, remembering what it has judged of the same bytes."""

    def __init__(self, recording, new_mark):
        self.recording = recording
        snapshot = recording.snapshot
        self.earlier = snapshot.data.get(snapshot.names.get(TARGET))
        self.earlier_mark = snapshot.marks.get(snapshot.names.get(TARGET))
        self.new_mark = new_mark
        self.judged = {}

    def target_text(self, folder):
        inode = folder.names.get(TARGET)
        if inode is None:
            return None
        key = folder.content_key(inode)
        if key not in self.judged:
            self.judged[key] = describe(folder, inode, self.earlier)
        return self.judged[key]

    def violations(self, folder, exit_status):
        """What is wrong with the state, as sentences; none when it is sound."""
        found = []
        text = self.target_text(folder)
        if text is None:
            if self.earlier is not None:
                found.append("the earlier package's name leads nowhere")
            elif exit_status == "0":
                found.append("no package, after the program reported success")
        elif text not in (EARLIER_PACKAGE, NEW_PACKAGE):
            found.append(f"the package's name holds {text}")
        elif exit_status == "0" and text != NEW_PACKAGE:
            found.append(f"the name holds {text}, after the program reported success")
        if text in (EARLIER_PACKAGE, NEW_PACKAGE):
            mark = folder.marks.get(folder.names[TARGET])
            expected = self.new_mark if text == NEW_PACKAGE else self.earlier_mark
            if mark is not None and mark != expected:
                found.append(f"{text} carries the origin mark {mark!r}")
        return found


def materialise(folder, into):
    """Writes the state's files into the empty folder `into`."""
    for name, inode in folder.names.items():
        with open(os.path.join(into, name), "wb") as file:
            file.write(folder.content(inode))
