#!/usr/bin/env python3
"""The layer check: no module includes a header of a module above it.

The order is the table of src/README.md (level, module folder, what it offers). A module may
include the headers of its own level and of the levels below; two modules of one level may not
include each other, directly or round a longer loop. Every source file compiled from src/ must
belong to a module of the table, so a new module is placed in the order the day it is added.
Modules whose row says "no SQL" hold no statement text and call no statement API.

Inputs: the source tree (--root), and the compile database (--compile-db) for the list of files
that are compiled; headers are found by walking the module folders. Known breaches sit in
scripts/layer_allow.txt, one "file -> header" a line with the reason beside it; an entry that no
longer matches anything fails too, so the list only shrinks.

Exit status 0 when the tree keeps its layers, 1 with one line per breach otherwise.
"""
import argparse
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# A table row of src/README.md: | level | `module` | what it offers |
ROW = re.compile(r'^\|\s*(\d+)\s*\|\s*`([^`]+)`\s*\|(.*)\|\s*$')
SQL = re.compile(r'\bsqlite3_\w+\s*\(|\bprepare\s*\(|\b(SELECT|INSERT|UPDATE|DELETE)\b\s+[^;]*\b(FROM|INTO|SET)\b')
SOURCE_SUFFIXES = ('.cpp', '.hpp', '.h', '.c', '.cc', '.ipp')


def read_order(readme):
    """{module folder: (level, no_sql)} from the table rows of src/README.md."""
    order = {}
    with open(readme, encoding='utf-8') as f:
        for line in f:
            m = ROW.match(line)
            if m:
                order[m.group(2).strip().rstrip('/')] = (int(m.group(1)), 'no SQL' in m.group(3))
    return order


def read_allow(path):
    """{(file, header)}: the breaches still to mend, from the allow-list."""
    allowed = set()
    if not path or not os.path.exists(path):
        return allowed
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            left, _, right = line.partition('->')
            allowed.add((left.strip(), right.strip()))
    return allowed


class Tree:
    def __init__(self, root, order):
        self.root = root
        self.order = order
        # Longest folder first, so that src/t_image/exif wins over src/t_image.
        self.folders = sorted(order, key=len, reverse=True)

    def module_of(self, rel):
        for m in self.folders:
            if rel == m or rel.startswith(m + '/'):
                return m
        return None

    def resolve(self, including, name):
        """The tree-relative path of a quoted include, or None when it is not ours."""
        here = os.path.dirname(including)
        for base in (here, 'src', '.'):
            rel = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(os.path.join(self.root, rel)):
                return rel
        return None



def walk_sources(root, order):
    """Every source and header of the module folders, tree-relative."""
    seen = set()
    for top in sorted({m.split('/')[0] for m in order}):
        for d, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for f in sorted(files):
                if f.endswith(SOURCE_SUFFIXES):
                    seen.add(os.path.relpath(os.path.join(d, f), root))
    return seen


def compiled_files(root, compile_db):
    files = set()
    if not compile_db:
        return files
    with open(compile_db, encoding='utf-8') as f:
        for entry in json.load(f):
            path = entry['file']
            if not os.path.isabs(path):
                path = os.path.join(entry.get('directory', ''), path)
            rel = os.path.relpath(os.path.realpath(path), os.path.realpath(root))
            # Only the program's own files: not tests, benchmarks, generated units.
            if rel.startswith(('src/', 'native/')) and os.path.isfile(os.path.join(root, rel)):
                files.add(rel)
    return files


def find_cycles(edges):
    """Module loops among same-level includes (Tarjan's strongly connected components)."""
    index, low, stack, on, out, counter = {}, {}, [], set(), [], [0]
    nodes = sorted({a for a, _ in edges} | {b for _, b in edges})
    succ = {n: sorted({b for a, b in edges if a == n}) for n in nodes}

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in succ[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for n in nodes:
        if n not in index:
            visit(n)
    return out


def check(root, readme, allow_path, compile_db):
    order = read_order(readme)
    if not order:
        return [f'{readme}: no layer table found']
    tree = Tree(root, order)
    allowed = read_allow(allow_path)
    used_allow = set()
    problems = []

    files = walk_sources(root, order) | compiled_files(root, compile_db)
    for rel in sorted(compiled_files(root, compile_db)):
        if tree.module_of(rel) is None:
            problems.append(f'{rel}: compiled, but its folder is in no row of src/README.md; '
                            'add the module to the order')

    same_level = {}
    for rel in sorted(files):
        mod = tree.module_of(rel)
        if mod is None:
            continue
        level, no_sql = order[mod]
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            text = f.readlines()
        for n, line in enumerate(text, 1):
            if no_sql and not line.lstrip().startswith('//') and SQL.search(line):
                key = (rel, 'SQL')
                if key in allowed:
                    used_allow.add(key)
                else:
                    problems.append(f'{rel}:{n}: SQL in {mod}, which holds none: '
                                    'put the statement in src/t_sqlite')
            m = INCLUDE.match(line)
            if not m:
                continue
            target = tree.resolve(rel, m.group(1))
            if target is None:
                continue
            tmod = tree.module_of(target)
            if tmod is None or tmod == mod:
                continue
            tlevel = order[tmod][0]
            key = (rel, m.group(1))
            if tlevel > level:
                if key in allowed:
                    used_allow.add(key)
                    continue
                problems.append(f'{rel}:{n}: {mod} (level {level}) includes "{m.group(1)}" of '
                                f'{tmod} (level {tlevel}), a module above it')
            elif tlevel == level:
                same_level.setdefault((mod, tmod), []).append((key, f'{rel}:{n}'))

    edges = set(same_level)
    for comp in find_cycles(edges):
        loop = [(a, b) for (a, b) in edges if a in comp and b in comp]
        sites = [site for e in loop for key, site in same_level[e] if key not in allowed]
        for e in loop:
            used_allow.update(key for key, _ in same_level[e] if key in allowed)
        if sites:
            problems.append(f'modules {", ".join(comp)} include each other: ' + ', '.join(sites))

    for key in sorted(allowed - used_allow):
        problems.append(f'{allow_path}: "{key[0]} -> {key[1]}" no longer breaks a layer; '
                        'remove it from the list')
    return problems


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    p.add_argument('--readme', help='the order (default: <root>/src/README.md)')
    p.add_argument('--allow', help='the allow-list (default: <root>/scripts/layer_allow.txt)')
    p.add_argument('--compile-db', help='compile_commands.json of a build')
    a = p.parse_args()
    readme = a.readme or os.path.join(a.root, 'src', 'README.md')
    allow = a.allow or os.path.join(a.root, 'scripts', 'layer_allow.txt')
    problems = check(a.root, readme, allow, a.compile_db)
    for line in problems:
        print(line)
    if problems:
        print(f'layer check: {len(problems)} breach(es); the order is in src/README.md')
        return 1
    print('layer check: every include points to the same level or below')
    return 0


if __name__ == '__main__':
    sys.exit(main())
