#!/usr/bin/env python3
"""Where a process's memory is, by kind of mapping, from its /proc/PID/smaps (or a copy).

    memory_map.py SMAPS [SMAPS2]      one column per file, the rows the kinds below, in KiB

Kinds: the brk heap ("[heap]"); malloc's other arenas (glibc reserves each of their heaps as
64 MiB aligned to 64 MiB: the anonymous mappings from such a boundary to its end); thread stacks
(an anonymous mapping right after a guard page); other anonymous mappings (history pages and
other maps of the program's own, blocks malloc maps alone, the driver's maps); shared memory
(System V segments, as MIT-SHM images are, /dev/shm and memfd files); the program's binary (the
first file mapped); and every other file by name (each library, fonts, caches). For each: RSS, PSS, private (dirty and
clean) and anonymous. PSS divides every shared page by the number of processes that map it, so a
library's PSS falls while another process maps it too (SHARERS below lists them).
"""
import os
import re
import sys

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$")
FIELDS = ("Rss", "Pss", "Private_Clean", "Private_Dirty", "Anonymous")
ARENA_ALIGN = 64 << 20


def mappings(path):
    current = None
    with open(path) as lines:
        for line in lines:
            header = HEADER.match(line)
            if header:
                if current:
                    yield current
                start, end, perms, name = header.groups()
                current = {"start": int(start, 16), "end": int(end, 16), "perms": perms,
                           "name": name.strip()}
                continue
            key, _, value = line.partition(":")
            if key in FIELDS and current is not None:
                current[key] = int(value.split()[0])
    if current:
        yield current


def kind_of(mapping, previous, state):
    name = mapping["name"]
    if state.get("binary") is None and name.startswith("/"):
        state["binary"] = name
    if name and name == state.get("binary"):
        return "the program's binary"
    if name == "[heap]":
        return "heap (brk)"
    if name in ("[stack]",):
        return "main stack"
    if name.startswith("[") or name.startswith("//anon"):
        return "other kernel maps"
    if name.startswith("/SYSV") or name.startswith("/dev/shm") or name.startswith("/memfd:"):
        return "shared memory (SysV, shm, memfd)"
    if name:
        base = os.path.basename(name.replace(" (deleted)", ""))
        if re.search(r"\.(ttf|otf|ttc|pcf|woff2?)(\.gz)?$", base):
            return "fonts"
        if "cache" in name and ("mesa" in name or "shader" in name or "fontconfig" in name):
            return "caches: " + ("fontconfig" if "fontconfig" in name else "shader")
        return re.sub(r"\.so(\.[0-9.]+)?$", ".so", base)
    # An arena's heap: from a 64 MiB boundary, anonymous mappings without a gap up to the next.
    if mapping["start"] % ARENA_ALIGN == 0:
        state["arena_end"] = mapping["start"] + ARENA_ALIGN
    elif not (previous and previous["end"] == mapping["start"] and not previous["name"]
              and mapping["end"] <= state.get("arena_end", 0)):
        state["arena_end"] = 0
    if mapping["perms"].startswith("---"):
        return "reserved, no access"
    if state.get("arena_end"):
        return "malloc arenas"
    if previous and not previous["name"] and previous["perms"].startswith("---") \
            and previous["end"] == mapping["start"] and previous["end"] - previous["start"] <= 64 << 10:
        return "thread stacks"
    return "other anonymous"


def breakdown(path):
    totals = {}
    previous = None
    state = {}
    for mapping in mappings(path):
        kind = kind_of(mapping, previous, state)
        row = totals.setdefault(kind, dict.fromkeys(FIELDS, 0))
        row["count"] = row.get("count", 0) + 1
        for field in FIELDS:
            row[field] += mapping.get(field, 0)
        previous = mapping
    return totals


def main():
    files = sys.argv[1:]
    if not files:
        sys.exit(__doc__)
    tables = [breakdown(f) for f in files]
    kinds = set().union(*tables)
    # The largest PSS first (of the first file), and everything under 256 KiB of PSS in every
    # file folded into one row.
    def pss(table, kind):
        return table.get(kind, {}).get("Pss", 0)
    small = {k for k in kinds if all(pss(t, k) < 256 for t in tables)}
    rows = sorted(kinds - small, key=lambda k: -pss(tables[0], k))
    folded = []
    for table in tables:
        row = dict.fromkeys(FIELDS, 0)
        for kind in small:
            for field in FIELDS:
                row[field] += table.get(kind, {}).get(field, 0)
        folded.append(row)
    head = "%-36s" % "mapping (KiB)"
    for n, _ in enumerate(files):
        tag = "" if len(files) == 1 else "%d:" % (n + 1)
        head += " %8s %8s %8s %8s" % (tag + "RSS", tag + "PSS", tag + "private", tag + "anon")
    if len(files) == 2:
        head += " %8s" % "PSS diff"
    print(head)
    def line(label, cells):
        out = "%-36s" % label[:36]
        for c in cells:
            out += " %8d %8d %8d %8d" % (c["Rss"], c["Pss"], c["Private_Clean"] + c["Private_Dirty"],
                                          c["Anonymous"])
        if len(cells) == 2:
            out += " %+8d" % (cells[1]["Pss"] - cells[0]["Pss"])
        print(out)
    empty = dict.fromkeys(FIELDS, 0)
    for kind in rows:
        line(kind, [t.get(kind, empty) for t in tables])
    line("(%d smaller kinds)" % len(small), folded)
    sums = []
    for table in tables:
        row = dict.fromkeys(FIELDS, 0)
        for kind in table:
            for field in FIELDS:
                row[field] += table[kind][field]
        sums.append(row)
    line("total", sums)


if __name__ == "__main__":
    main()
