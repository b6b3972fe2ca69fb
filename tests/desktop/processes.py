"""Processes of a test: a private bus, ending what a test started, and the tree
of processes below one."""

import os
import subprocess


def start_bus(spawn):
    """Starts a private bus daemon by `spawn(argv, pass_fds=...)`; the address it prints."""
    read_end, write_end = os.pipe()
    spawn(["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
          pass_fds=[write_end])
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        address = pipe.readline().strip()
    if not address:
        raise AssertionError("the bus daemon printed no address")
    return address


def end_processes(processes, grace):
    """Ends each process, the last started first: asked to, then killed after `grace` seconds."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def children_map():
    """Every process's children, by the parent's pid."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        parents.setdefault(ppid, []).append(int(name))
    return parents


def process_tree(root):
    """`root` and every process below it."""
    parents = children_map()
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(parents.get(pid, []))
    return tree


def alive(pid):
    """Whether the process runs; a zombie has let go of its windows and files."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def read_comm(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return "?"
