"""Replays every state that a crash could leave of korvane-fetch's folder.

trace: strace's record of one run, as steps on files and names;
model: what a crash may lose of those steps, pessimistic and ext4's;
folder: a crash state made real, and what must hold of it;
record: the runs themselves, against a local server.
"""
