"""Reads strace's record of a run (-f -yy -ttt -s 0) into steps.

Only what happens in the download's folder counts: files opened or created
there, their writes and flushes, and the names given, moved and removed.
Body data is never in the record: a write is known by its file, offset and
length, and its bytes are the package's at that offset, since the part file
holds the body as it came.
"""
import os
import re

from .steps import (EXIT, FDATASYNC, FOLDER_FSYNC, FSYNC, LINK, RENAME, SIZE, UNLINK, WRITE,
                    XATTR, Recording, Step)

# The calls to trace: every one that can change a file or a name.
TRACED = ("openat,open,creat,write,pwrite64,pwritev,pwritev2,ftruncate,fallocate,fsync,"
          "fdatasync,sync_file_range,link,linkat,rename,renameat,renameat2,unlink,unlinkat,"
          "close,setxattr,lsetxattr,fsetxattr,open_by_handle_at,dup,dup2,dup3")

LINE = re.compile(r"^(\d+) +[\d.]+ +(.*)$")
CALL = re.compile(r"^([a-z0-9_]+)\((.*)\) += (-?\d+|\?)(?:[< ].*)?$")
EXITED = re.compile(r"^\+\+\+ (exited with (\d+)|killed by (\S+)).* \+\+\+$")
FD = re.compile(r"^(-?\d+|AT_FDCWD)<(.*)>(\(deleted\))?$")
ORIGIN_MARK = "user.xdg.origin.url"


class TraceError(Exception):
    """A record that the replay cannot model faithfully."""


def split_arguments(text):
    """Splits a call's arguments at the commas outside quotes and brackets."""
    parts, depth, quoted, escaped, current = [], 0, False, False, []
    for char in text:
        if quoted:
            current.append(char)
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == '"':
                quoted = False
            continue
        if char == '"':
            quoted = True
        elif char in "([{<":
            depth += 1
        elif char in ")]}>":
            depth -= 1
        elif char == "," and depth == 0:
            parts.append("".join(current).strip())
            current = []
            continue
        current.append(char)
    if current:
        parts.append("".join(current).strip())
    return parts


def string_argument(text):
    if not (text.startswith('"') and text.endswith('"')):
        raise TraceError(f"a path that strace did not print whole: {text}")
    return text[1:-1].encode().decode("unicode_escape").encode("latin-1").decode()


def fd_argument(text):
    """(number, the path strace gave for it) of an argument like 6</a/b>."""
    match = FD.match(text)
    if not match:
        return text, None
    return match.group(1), match.group(2)


def joined_lines(lines):
    """Whole calls, with those that strace split between threads joined."""
    pending = {}
    for number, line in enumerate(lines, 1):
        match = LINE.match(line.rstrip("\n"))
        if not match:
            continue
        pid, rest = match.group(1), match.group(2)
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
            continue
        resumed = re.match(r"^<\.\.\. [a-z0-9_]+ resumed>(.*)$", rest)
        if resumed:
            if pid not in pending:
                raise TraceError(f"line {number}: a call resumed that never began")
            rest = pending.pop(pid) + resumed.group(1)
        yield number, pid, rest


class Reader:
    """Follows a run's files and names in `folder` through its calls."""

    def __init__(self, folder, snapshot, mark="new"):
        self.folder = os.path.realpath(folder)
        self.names = dict(snapshot.names)
        self.sizes = {inode: len(data) for inode, data in snapshot.data.items()}
        self.fds = {}  # fd -> inode, or FOLDER
        self.steps = []
        self.new_inodes = set()
        self.exit_status = None
        self.main_pid = None
        self.mark = mark
        self.snapshot = snapshot

    FOLDER = object()

    def add(self, kind, call, **fields):
        self.steps.append(Step(len(self.steps), kind, call, **fields))

    def in_folder(self, path):
        """The name of `path` in the folder, "" for the folder, or None."""
        path = os.path.normpath(path)
        if path == self.folder:
            return ""
        if os.path.dirname(path) == self.folder:
            return os.path.basename(path)
        return None

    def resolve(self, dirfd_text, path_text):
        path = string_argument(path_text)
        if os.path.isabs(path):
            return self.in_folder(path)
        _, base = fd_argument(dirfd_text)
        if base is None:
            raise TraceError(f"a relative path without its folder: {dirfd_text}")
        return self.in_folder(os.path.join(base, path))

    def file_of(self, fd_text, call):
        """The inode (or FOLDER) behind an fd argument, or None if elsewhere."""
        number, path = fd_argument(fd_text)
        if number in self.fds:
            return self.fds[number]
        if path is not None and path.startswith(self.folder + "/"):
            raise TraceError(f"{call}: a file in the folder that the record never opened")
        return None

    def new_inode(self):
        inode = f"new{len(self.new_inodes) + 1}"
        self.new_inodes.add(inode)
        self.sizes[inode] = 0
        return inode

    def written(self, inode, offset, length, call):
        if length <= 0:
            return
        self.add(WRITE, call, inode=inode, offset=offset, length=length)
        if offset + length > self.sizes[inode]:
            self.sizes[inode] = offset + length
            self.add(SIZE, call, inode=inode, size=offset + length)

    def read(self, lines):
        for number, pid, rest in joined_lines(lines):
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
            name, arguments, result = call.group(1), split_arguments(call.group(2)), call.group(3)
            if result == "?" or int(result) < 0:
                continue  # failed, or never returned: it changed nothing
            handler = getattr(self, "on_" + name, None)
            if handler:
                handler(arguments, int(result), f"line {number}: {name}({call.group(2)})")
        return Recording(self.folder, self.snapshot, self.steps, self.new_inodes,
                         self.exit_status)

    def opened(self, name, flags, fd, call):
        if name is None:
            return
        if name == "":
            self.fds[str(fd)] = self.FOLDER
            if "O_TMPFILE" in flags:
                self.fds[str(fd)] = self.new_inode()
            return
        if name in self.names:
            if "O_CREAT" in flags and "O_EXCL" in flags:
                raise TraceError(f"{call}: created a name that was there")
            if "O_TRUNC" in flags:
                raise TraceError(f"{call}: a truncation, which the replay does not model")
            self.fds[str(fd)] = self.names[name]
            return
        if "O_CREAT" not in flags:
            raise TraceError(f"{call}: opened a name that the replay does not know")
        inode = self.new_inode()
        self.names[name] = inode
        self.fds[str(fd)] = inode
        self.add(LINK, call, inode=inode, name=name)

    def on_openat(self, arguments, result, call):
        self.opened(self.resolve(arguments[0], arguments[1]), arguments[2], result, call)

    def on_open(self, arguments, result, call):
        path = string_argument(arguments[0])
        if not os.path.isabs(path):
            raise TraceError(f"{call}: a relative open")
        self.opened(self.in_folder(path), arguments[1], result, call)

    def on_creat(self, arguments, result, call):
        self.on_open([arguments[0], "O_CREAT|O_WRONLY|O_TRUNC"], result, call)

    def on_close(self, arguments, result, call):
        self.fds.pop(fd_argument(arguments[0])[0], None)

    def duplicated(self, arguments, result, call):
        inode = self.file_of(arguments[0], call)
        if inode is not None:
            self.fds[str(result)] = inode

    on_dup = on_dup2 = on_dup3 = duplicated

    def on_open_by_handle_at(self, arguments, result, call):
        raise TraceError(f"{call}: opened by handle, which the replay cannot follow")

    def file_to_write(self, arguments, call):
        inode = self.file_of(arguments[0], call)
        if inode is self.FOLDER:
            raise TraceError(f"{call}: a write to the folder")
        return inode

    def on_write(self, arguments, result, call):
        if self.file_to_write(arguments, call) is not None:
            raise TraceError(f"{call}: a write at the file's position, which the replay "
                             "does not follow")

    def on_pwrite64(self, arguments, result, call):
        inode = self.file_to_write(arguments, call)
        if inode is not None:
            self.written(inode, int(arguments[3]), result, call)

    def on_pwritev(self, arguments, result, call):
        inode = self.file_to_write(arguments, call)
        if inode is not None:
            self.written(inode, int(arguments[3]), result, call)

    on_pwritev2 = on_pwritev

    def on_ftruncate(self, arguments, result, call):
        if self.file_to_write(arguments, call) is not None:
            raise TraceError(f"{call}: a truncation, which the replay does not model")

    def on_fallocate(self, arguments, result, call):
        inode = self.file_to_write(arguments, call)
        # Kept at its size, the file shows nothing of it: only room is reserved.
        if inode is not None and "FALLOC_FL_KEEP_SIZE" not in arguments[1]:
            raise TraceError(f"{call}: a reservation that changes the size")

    def flushed(self, kind, arguments, call):
        inode = self.file_of(arguments[0], call)
        if inode is self.FOLDER:
            self.add(FOLDER_FSYNC, call)
        elif inode is not None:
            self.add(kind, call, inode=inode)

    def on_fsync(self, arguments, result, call):
        self.flushed(FSYNC, arguments, call)

    def on_fdatasync(self, arguments, result, call):
        self.flushed(FDATASYNC, arguments, call)

    def on_linkat(self, arguments, result, call):
        source = string_argument(arguments[1])
        target = self.resolve(arguments[2], arguments[3])
        procfd = re.match(r"^/proc/(?:self|\d+)/fd/(\d+)$", source)
        if procfd and "AT_SYMLINK_FOLLOW" in arguments[4]:
            inode = self.fds.get(procfd.group(1))
        else:
            name = self.resolve(arguments[0], arguments[1])
            inode = self.names.get(name) if name else None
        if target is None:
            return
        if inode is None or inode is self.FOLDER:
            raise TraceError(f"{call}: a link into the folder from elsewhere")
        self.names[target] = inode
        self.add(LINK, call, inode=inode, name=target)

    def on_link(self, arguments, result, call):
        self.on_linkat(["AT_FDCWD", arguments[0], "AT_FDCWD", arguments[1], "0"], result, call)

    def on_renameat(self, arguments, result, call):
        source = self.resolve(arguments[0], arguments[1])
        target = self.resolve(arguments[2], arguments[3])
        if source is None and target is None:
            return
        if not source or not target or source not in self.names:
            raise TraceError(f"{call}: a rename across the folder's edge")
        if len(arguments) > 4 and "RENAME_EXCHANGE" in arguments[4]:
            raise TraceError(f"{call}: an exchange, which the replay does not model")
        self.names[target] = self.names.pop(source)
        self.add(RENAME, call, inode=self.names[target], name=source, target=target)

    on_renameat2 = on_renameat

    def on_rename(self, arguments, result, call):
        self.on_renameat(["AT_FDCWD", arguments[0], "AT_FDCWD", arguments[1]], result, call)

    def on_unlinkat(self, arguments, result, call):
        name = self.resolve(arguments[0], arguments[1])
        if name is None:
            return
        if name not in self.names:
            raise TraceError(f"{call}: removed a name that the replay does not know")
        self.add(UNLINK, call, inode=self.names.pop(name), name=name)

    def on_unlink(self, arguments, result, call):
        self.on_unlinkat(["AT_FDCWD", arguments[0]], result, call)

    def on_fsetxattr(self, arguments, result, call):
        inode = self.file_of(arguments[0], call)
        if inode is not None and inode is not self.FOLDER:
            # strace prints no strings here (-s 0); the origin mark is the one
            # attribute a download sets.
            self.add(XATTR, call, inode=inode, value=self.mark)

    def on_setxattr(self, arguments, result, call):
        name = self.in_folder(string_argument(arguments[0]))
        if name:
            self.add(XATTR, call, inode=self.names[name], value=self.mark)

    on_lsetxattr = on_setxattr


def read_trace(lines, folder, snapshot, mark="new"):
    return Reader(folder, snapshot, mark).read(lines)
