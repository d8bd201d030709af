"""Reads strace's record of a run (-f -yy -ttt -s 0) into steps.

Only what happens in the download's folder counts: files opened or created
there, their writes and flushes, and the names given, moved and removed.
Each file is known by the path strace prints beside its descriptor, never
by the descriptor's number alone, which other processes and threads reuse.
Body data is never in the record: a write is known by its file, offset and
length, and its bytes are the package's at that offset, since the part file
holds the body as it came. Anything the replay cannot model faithfully, a
call on a file in the folder that it does not know, stops it.
"""
import codecs
import os
import re

from .steps import (EXIT, FDATASYNC, FOLDER_FSYNC, FSYNC, LINK, RENAME, SIZE, UNLINK, WRITE,
                    XATTR, Recording, Step)

# Every call that can change a file or a name, or hand a file's data on.
TRACED = ("openat,open,creat,write,writev,pwrite64,pwritev,pwritev2,truncate,ftruncate,"
          "fallocate,fsync,fdatasync,sync_file_range,link,linkat,rename,renameat,renameat2,"
          "unlink,unlinkat,close,setxattr,lsetxattr,fsetxattr,open_by_handle_at,dup,dup2,dup3,"
          "copy_file_range,sendfile,splice,mmap")

LINE = re.compile(r"^(\d+) +[\d.]+ +(.*)$")
CALL = re.compile(r"^([a-z0-9_]+)\((.*)\) += (-?\d+|\?)(<.*>(?:\(deleted\))?)?(?: .*)?$")
EXITED = re.compile(r"^\+\+\+ (exited with (\d+)|killed by (\S+)).* \+\+\+$")
FD = re.compile(r"^(-?\d+|AT_FDCWD)<(.*)>(\(deleted\))?$")


class TraceError(Exception):
    """A record that the replay cannot model faithfully."""


def unescaped(text):
    """A path as strace escapes it (octal bytes, \\" and the like), as text."""
    return os.fsdecode(codecs.escape_decode(text.encode("latin-1"))[0])


def split_arguments(text):
    """Splits a call's arguments at the commas outside quotes and brackets;
    a descriptor's path, in angle brackets, is taken as it stands."""
    parts, depth, angle, quoted, escaped, current = [], 0, 0, False, False, []
    for char in text:
        current.append(char)
        if escaped:
            escaped = False
        elif char == "\\":
            escaped = True
        elif angle:
            angle += {"<": 1, ">": -1}.get(char, 0)
        elif quoted:
            quoted = char != '"'
        elif char == '"':
            quoted = True
        elif char == "<":
            angle = 1
        elif char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        elif char == "," and depth == 0:
            current.pop()
            parts.append("".join(current).strip())
            current = []
    if current:
        parts.append("".join(current).strip())
    return parts


def string_argument(text):
    if not (len(text) >= 2 and text.startswith('"') and text.endswith('"')):
        raise TraceError(f"a path that strace did not print whole: {text}")
    return unescaped(text[1:-1])


def fd_argument(text):
    """(number, the path strace gave for it, whether it was deleted)."""
    match = FD.match(text)
    if not match:
        return text, None, False
    return match.group(1), unescaped(match.group(2)), bool(match.group(3))


def joined_lines(lines):
    """Whole calls as (line where each returned, where it began, pid, text),
    with those that strace split between threads joined."""
    pending = {}
    for number, line in enumerate(lines, 1):
        match = LINE.match(line.rstrip("\n"))
        if not match:
            continue
        pid, rest = match.group(1), match.group(2)
        if rest.endswith("<unfinished ...>"):
            pending[pid] = (number, rest[: -len("<unfinished ...>")].rstrip())
            continue
        resumed = re.match(r"^<\.\.\. [a-z0-9_]+ resumed>(.*)$", rest)
        begun = number
        if resumed:
            if pid not in pending:
                raise TraceError(f"line {number}: a call resumed that never began")
            begun, start = pending.pop(pid)
            rest = start + resumed.group(1)
        yield number, begun, pid, rest


class Reader:
    """Follows a run's files and names in `folder` through its calls."""

    FOLDER = "the folder"

    def __init__(self, folder, snapshot, mark="new"):
        self.folder = os.path.realpath(folder)
        self.names = dict(snapshot.names)
        self.earlier_inodes = set(snapshot.data)
        self.sizes = {inode: len(data) for inode, data in snapshot.data.items()}
        self.written_ranges = {}
        self.unnamed = {}  # "#<inode number>" of an O_TMPFILE -> inode
        self.removed = {}  # a name removed while open -> its inode
        self.by_number = {}  # fd -> inode, for /proc/self/fd links only
        self.steps = []
        self.new_inodes = set()
        self.exit_status = None
        self.main_pid = None
        self.mark = mark
        self.snapshot = snapshot
        self.line = self.begun = 0

    def add(self, kind, call, **fields):
        self.steps.append(Step(len(self.steps), kind, call, line=self.line, begun=self.begun,
                               **fields))

    def in_folder(self, path):
        """The name of `path` in the folder, "" for the folder, or None."""
        path = os.path.normpath(path)
        parent, name = os.path.split(path)
        if os.path.realpath(path) == self.folder:
            return ""
        if os.path.realpath(parent) == self.folder:
            return name
        return None

    def resolve(self, dirfd_text, path_text):
        path = string_argument(path_text)
        if not os.path.isabs(path):
            _, base, _ = fd_argument(dirfd_text)
            if base is None:
                raise TraceError(f"a relative path without its folder: {dirfd_text}")
            path = os.path.join(base, path)
        return self.in_folder(path)

    def file_of(self, fd_text, call):
        """The inode (or FOLDER) behind a descriptor, by the path strace
        gives for it; None for a file elsewhere."""
        _, path, deleted = fd_argument(fd_text)
        if path is None:
            return None
        name = self.in_folder(path)
        if name is None:
            return None
        if name == "":
            return self.FOLDER
        if deleted and name in self.unnamed:
            return self.unnamed[name]
        if deleted and name in self.removed:
            return self.removed[name]
        if not deleted and name in self.names:
            return self.names[name]
        raise TraceError(f"{call}: a file in the folder that the replay does not know")

    def new_inode(self):
        inode = f"new{len(self.new_inodes) + 1}"
        self.new_inodes.add(inode)
        self.sizes[inode] = 0
        self.written_ranges[inode] = []
        return inode

    def written(self, inode, offset, length, call):
        if inode in self.earlier_inodes:
            raise TraceError(f"{call}: a write into a file that was there before the run")
        if offset < 0:
            raise TraceError(f"{call}: a write at the file's position")
        if length <= 0:
            return
        for start, end in self.written_ranges[inode]:
            if offset < end and start < offset + length:
                raise TraceError(f"{call}: a write over bytes written before")
        self.written_ranges[inode].append((offset, offset + length))
        self.add(WRITE, call, inode=inode, offset=offset, length=length)
        if offset + length > self.sizes[inode]:
            self.sizes[inode] = offset + length
            self.add(SIZE, call, inode=inode, size=offset + length)

    def read(self, lines):
        for number, begun, pid, rest in joined_lines(lines):
            self.line, self.begun = number, begun
            if self.main_pid is None:
                self.main_pid = pid
            exited = EXITED.match(rest)
            if exited:
                if pid == self.main_pid:
                    self.exit_status = exited.group(2) or exited.group(3)
                    self.add(EXIT, f"exit {self.exit_status}", value=self.exit_status)
                continue
            call = CALL.match(rest)
            if not call:
                continue
            name, arguments = call.group(1), split_arguments(call.group(2))
            result, result_fd = call.group(3), call.group(4)
            text = f"line {number}: {name}({call.group(2)})"
            if result == "?" or int(result) < 0:
                continue  # failed, or never returned: it changed nothing
            handler = getattr(self, "on_" + name, None)
            if handler:
                handler(arguments, int(result), (result or "") + (result_fd or ""), text)
            elif any(self.file_of(a, text) is not None for a in arguments):
                raise TraceError(f"{text}: a call on a file in the folder that the replay "
                                 "does not model")
        return Recording(self.folder, self.snapshot, self.steps, self.new_inodes,
                         self.exit_status)

    def opened(self, flags, result, call):
        """An open, known by the path strace gives for the descriptor it returned."""
        number, path, deleted = fd_argument(result)
        name = self.in_folder(path) if path is not None else None
        if name is None:
            return
        if name == "":
            return  # the folder itself
        if "O_TMPFILE" in flags:
            inode = self.unnamed[name] = self.new_inode()
        elif not deleted and name in self.names:
            if "O_TRUNC" in flags:
                raise TraceError(f"{call}: a truncation, which the replay does not model")
            inode = self.names[name]
        elif not deleted and "O_CREAT" in flags:
            inode = self.new_inode()
            self.names[name] = inode
            self.add(LINK, call, inode=inode, name=name)
        else:
            raise TraceError(f"{call}: opened a file that the replay does not know")
        self.by_number[number] = inode

    def on_openat(self, arguments, result, result_text, call):
        self.opened(arguments[2], result_text, call)

    def on_open(self, arguments, result, result_text, call):
        self.opened(arguments[1], result_text, call)

    def on_creat(self, arguments, result, result_text, call):
        self.opened("O_CREAT|O_WRONLY|O_TRUNC", result_text, call)

    def on_close(self, arguments, result, result_text, call):
        pass

    def duplicated(self, arguments, result, result_text, call):
        inode = self.file_of(arguments[0], call)
        if inode is not None and inode is not self.FOLDER:
            self.by_number[fd_argument(result_text)[0]] = inode

    on_dup = on_dup2 = on_dup3 = duplicated

    def on_open_by_handle_at(self, arguments, result, result_text, call):
        if self.file_of(result_text, call) is not None:
            raise TraceError(f"{call}: opened by handle, which the replay cannot follow")

    def file_to_write(self, fd_text, call):
        inode = self.file_of(fd_text, call)
        if inode is self.FOLDER:
            raise TraceError(f"{call}: a write to the folder")
        return inode

    def not_modelled(self, fd_text, call, what):
        if self.file_of(fd_text, call) is not None:
            raise TraceError(f"{call}: {what}, which the replay does not model")

    def on_write(self, arguments, result, result_text, call):
        self.not_modelled(arguments[0], call, "a write at the file's position")

    on_writev = on_write

    def positional_write(self, arguments, result, result_text, call):
        inode = self.file_to_write(arguments[0], call)
        if inode is not None:
            self.written(inode, int(arguments[3]), result, call)

    on_pwrite64 = on_pwritev = on_pwritev2 = positional_write

    def on_ftruncate(self, arguments, result, result_text, call):
        self.not_modelled(arguments[0], call, "a truncation")

    def on_truncate(self, arguments, result, result_text, call):
        if self.in_folder(string_argument(arguments[0])) is not None:
            raise TraceError(f"{call}: a truncation, which the replay does not model")

    def on_fallocate(self, arguments, result, result_text, call):
        # Kept at its size, the file shows nothing of it: only room is reserved.
        if arguments[1] != "FALLOC_FL_KEEP_SIZE":
            self.not_modelled(arguments[0], call, "a reservation that changes the file")

    def on_copy_file_range(self, arguments, result, result_text, call):
        self.not_modelled(arguments[2], call, "a copy into the file")

    def on_sendfile(self, arguments, result, result_text, call):
        self.not_modelled(arguments[0], call, "a copy into the file")

    def on_splice(self, arguments, result, result_text, call):
        self.not_modelled(arguments[2], call, "a copy into the file")

    def on_mmap(self, arguments, result, result_text, call):
        if "MAP_SHARED" in arguments[3] and "PROT_WRITE" in arguments[2]:
            self.not_modelled(arguments[4], call, "a file written through memory")

    def on_sync_file_range(self, arguments, result, result_text, call):
        pass  # starts or waits for write-back, but promises nothing of the disk

    def flushed(self, kind, arguments, call):
        inode = self.file_of(arguments[0], call)
        if inode is self.FOLDER:
            self.add(FOLDER_FSYNC, call)
        elif inode is not None:
            self.add(kind, call, inode=inode)

    def on_fsync(self, arguments, result, result_text, call):
        self.flushed(FSYNC, arguments, call)

    def on_fdatasync(self, arguments, result, result_text, call):
        self.flushed(FDATASYNC, arguments, call)

    def on_linkat(self, arguments, result, result_text, call):
        target = self.resolve(arguments[2], arguments[3])
        source = string_argument(arguments[1])
        procfd = re.match(r"^/proc/(?:self|\d+)/fd/(\d+)$", source)
        if source == "" and "AT_EMPTY_PATH" in arguments[4]:
            inode = self.file_of(arguments[0], call)
        elif procfd and "AT_SYMLINK_FOLLOW" in arguments[4]:
            inode = self.by_number.get(procfd.group(1))
        else:
            name = self.resolve(arguments[0], arguments[1])
            inode = self.names.get(name) if name else None
        if target is None:
            return
        if target == "" or inode is None or inode is self.FOLDER:
            raise TraceError(f"{call}: a link into the folder from elsewhere")
        self.names[target] = inode
        self.add(LINK, call, inode=inode, name=target)

    def on_link(self, arguments, result, result_text, call):
        self.on_linkat(["AT_FDCWD", arguments[0], "AT_FDCWD", arguments[1], "0"], result,
                       result_text, call)

    def on_renameat(self, arguments, result, result_text, call):
        source = self.resolve(arguments[0], arguments[1])
        target = self.resolve(arguments[2], arguments[3])
        if source is None and target is None:
            return
        if not source or not target or source not in self.names:
            raise TraceError(f"{call}: a rename across the folder's edge")
        if len(arguments) > 4 and "RENAME_EXCHANGE" in arguments[4]:
            raise TraceError(f"{call}: an exchange, which the replay does not model")
        if target in self.names:
            self.removed[target] = self.names[target]
        self.names[target] = self.names.pop(source)
        self.add(RENAME, call, inode=self.names[target], name=source, target=target)

    on_renameat2 = on_renameat

    def on_rename(self, arguments, result, result_text, call):
        self.on_renameat(["AT_FDCWD", arguments[0], "AT_FDCWD", arguments[1]], result,
                         result_text, call)

    def on_unlinkat(self, arguments, result, result_text, call):
        name = self.resolve(arguments[0], arguments[1])
        if name is None:
            return
        if name not in self.names:
            raise TraceError(f"{call}: removed a name that the replay does not know")
        self.removed[name] = self.names.pop(name)
        self.add(UNLINK, call, inode=self.removed[name], name=name)

    def on_unlink(self, arguments, result, result_text, call):
        self.on_unlinkat(["AT_FDCWD", arguments[0]], result, result_text, call)

    def set_mark(self, inode, call):
        if inode is self.FOLDER:
            raise TraceError(f"{call}: an attribute set on the folder")
        if inode is not None:
            # strace prints no strings here (-s 0); the origin mark is the one
            # attribute a download sets.
            self.add(XATTR, call, inode=inode, value=self.mark)

    def on_fsetxattr(self, arguments, result, result_text, call):
        self.set_mark(self.file_of(arguments[0], call), call)

    def on_setxattr(self, arguments, result, result_text, call):
        name = self.in_folder(string_argument(arguments[0]))
        if name is not None:
            if name not in self.names and name != "":
                raise TraceError(f"{call}: an attribute set on a name the replay does not know")
            self.set_mark(self.names.get(name, self.FOLDER), call)

    on_lsetxattr = on_setxattr


def read_trace(lines, folder, snapshot, mark="new"):
    return Reader(folder, snapshot, mark).read(lines)
