"""The steps that a run takes on the disk, one system call giving one or more."""
from dataclasses import dataclass
from typing import Optional

# What a step does.
WRITE = "write"  # data into a range of a file
SIZE = "size"  # a file grows to cover what was written past its end
LINK = "link"  # a name given to a file, new or created with it
RENAME = "rename"  # a name moved over another
UNLINK = "unlink"  # a name removed
XATTR = "xattr"  # an extended attribute set (the origin mark)
FSYNC = "fsync"  # a file's data, size and attributes flushed
FDATASYNC = "fdatasync"  # a file's data and size flushed
FOLDER_FSYNC = "folder-fsync"  # the folder's names flushed
EXIT = "exit"  # the program ended, with a status

NAME_STEPS = (LINK, RENAME, UNLINK)
FLUSH_STEPS = (FSYNC, FDATASYNC, FOLDER_FSYNC)
# Steps that change what a crash leaves; the others are markers.
STATE_STEPS = (WRITE, SIZE, LINK, RENAME, UNLINK, XATTR)

BLOCK = 4096  # a write may be torn at any boundary of these, from the file's start


@dataclass
class Step:
    index: int
    kind: str
    call: str  # the call it came from, as the report shows it
    inode: Optional[str] = None
    name: Optional[str] = None  # LINK, UNLINK: the name; RENAME: the source
    target: Optional[str] = None  # RENAME: the name replaced
    offset: int = 0
    length: int = 0
    size: int = 0
    value: Optional[str] = None  # XATTR: which mark; EXIT: the status
    line: int = 0  # the record's line where the call returned
    begun: int = 0  # and where it began: a flush covers what returned before

    def boundaries(self):
        """The block boundaries inside a write, where it may be torn."""
        first = (self.offset // BLOCK + 1) * BLOCK
        return range(first, self.offset + self.length, BLOCK)


@dataclass
class Snapshot:
    """The folder before the run: names, and the files they lead to."""

    names: dict  # name -> inode
    data: dict  # inode -> bytes
    marks: dict  # inode -> origin mark, or None


@dataclass
class Recording:
    folder: str
    snapshot: Snapshot
    steps: list
    new_inodes: set  # files the run created
    exit_status: Optional[str]
