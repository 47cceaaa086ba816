#!/usr/bin/env python3
"""Where a running process's resident memory is, from /proc/PID/smaps.

    bench/memory/smaps_summary.py PID [--top N]

Groups mappings into: the malloc heap and anonymous memory (split by size, since
glibc serves large blocks such as picture buffers with mappings of their own and
keeps per-thread arenas in 64 MB reservations), shared memory (X images,
memfd), file-backed code and data by library, and stacks. Prints MB resident
per group and the largest anonymous mappings. Figures go into notes."""

import collections
import re
import sys


def mappings(pid):
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$", line)
            if head:
                if current:
                    yield current
                start, end = int(head.group(1), 16), int(head.group(2), 16)
                current = {"size": end - start, "perms": head.group(3), "name": head.group(4).strip(), "rss": 0}
            elif line.startswith("Rss:") and current:
                current["rss"] = int(line.split()[1]) * 1024
    if current:
        yield current


def group_of(m):
    name = m["name"]
    if name == "[heap]":
        return "heap (brk)"
    if name.startswith("[stack"):
        return "stack (main)"
    if name.startswith("/SYSV") or name.startswith("/memfd:") or name.startswith("/dev/shm"):
        return "shared memory"
    if name.startswith("["):
        return name
    if name:
        lib = name.rsplit("/", 1)[-1]
        lib = re.sub(r"\.so.*$", ".so", lib)
        return "file " + lib
    if m["size"] == 8 * 1024 * 1024 + 4096 or m["size"] == 8 * 1024 * 1024:
        return "anon 8 MB (thread stacks)"
    if m["size"] >= 60 * 1024 * 1024:
        return "anon arena reservations (>= 60 MB)"
    if m["size"] >= 128 * 1024:
        return "anon large blocks (128 kB .. 60 MB)"
    return "anon small"


def main():
    pid = sys.argv[1]
    top = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--top" else 12
    groups = collections.Counter()
    counts = collections.Counter()
    anon = []
    for m in mappings(pid):
        g = group_of(m)
        groups[g] += m["rss"]
        counts[g] += 1
        if not m["name"]:
            anon.append(m)
    total = sum(groups.values())
    print(f"resident {total / 2**20:.1f} MB")
    files = sum(v for k, v in groups.items() if k.startswith("file "))
    print(f"  {'file-backed (all libraries and files)':45s} {files / 2**20:7.1f} MB")
    for g, rss in groups.most_common():
        if g.startswith("file ") and rss < 2 * 2**20:
            continue
        print(f"  {g:45s} {rss / 2**20:7.1f} MB  ({counts[g]} mappings)")
    print(f"largest anonymous mappings:")
    for m in sorted(anon, key=lambda m: -m["rss"])[:top]:
        print(f"  size {m['size'] / 2**20:7.2f} MB  resident {m['rss'] / 2**20:7.2f} MB")


if __name__ == "__main__":
    main()
