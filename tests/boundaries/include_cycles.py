#!/usr/bin/env python3
"""Fails when files of the program include each other, directly or in a loop.

A file and its header are one unit (tvacomm.cpp with tvacomm.h), and so are a rule and its
per-system parts (deviceline_posix.cpp and deviceline_win.cpp with deviceline.h).
Usage: include_cycles.py SOURCE_DIR ROOM...
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def unit(path):
    stem = re.sub(r"_(posix|win)$", "", path.stem)
    return f"{path.parent.name}/{stem}"


def main():
    root = pathlib.Path(sys.argv[1])
    files = [p for room in sys.argv[2:] for p in sorted((root / room).iterdir())
             if p.suffix in (".h", ".cpp")]
    by_name = {}
    for p in files:
        by_name.setdefault(p.name, []).append(p)
    edges = {}
    for p in files:
        for name in INCLUDE.findall(p.read_text(encoding="utf-8")):
            found = by_name.get(pathlib.Path(name).name, [])
            # A quoted include looks beside the file first.
            target = next((f for f in found if f.parent == p.parent), found[0] if found else None)
            if target is not None and unit(target) != unit(p):
                edges.setdefault(unit(p), set()).add(unit(target))

    # Tarjan's strongly connected components: any with more than one unit is a loop.
    index, low, stack, on_stack, loops = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                loops.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    for loop in loops:
        print("files that include each other: " + ", ".join(loop))
    print(f"{len({unit(p) for p in files})} units, {sum(map(len, edges.values()))} includes "
          f"between them, {len(loops)} loops")
    return 1 if loops else 0


if __name__ == "__main__":
    sys.exit(main())
