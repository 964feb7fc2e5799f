#!/usr/bin/env python3
"""The layer check on small trees written here: each case plants one kind of breach (or none)
and expects the check's verdict and the file it names."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'layer_check.py')

README = """| level | module | what it offers |
|---|---|---|
| 0 | `src/core` | errors |
| 1 | `src/low` | the low layer (no SQL) |
| 1 | `src/low/inner` | a module inside low |
| 1 | `src/side` | a neighbour of low |
| 2 | `src/high` | the high layer |
"""

BASE = {
    'src/core/error.hpp': '#pragma once\n',
    'src/low/low.hpp': '#pragma once\n#include "core/error.hpp"\n',
    'src/low/low.cpp': '#include "low/low.hpp"\n#include "low.hpp"\n',
    'src/low/inner/inner.hpp': '#pragma once\n#include "low/low.hpp"\n',
    'src/side/side.hpp': '#pragma once\n#include "low/inner/inner.hpp"\n',
    'src/high/high.cpp': '#include "low/low.hpp"\n#include "side/side.hpp"\n#include <vector>\n',
}

# (name, files written over the base tree, allow-list, compiled files, expected failure texts)
CASES = [
    ('the base tree keeps its layers', {}, '', ['src/low/low.cpp', 'src/high/high.cpp'], []),
    ('an upward include from a header', {'src/low/low.hpp': '#pragma once\n#include "high/high.hpp"\n',
                                          'src/high/high.hpp': '#pragma once\n'}, '', [],
     ['src/low/low.hpp:2: src/low (level 1) includes "high/high.hpp" of src/high (level 2)']),
    ('an upward include from a nested module to its parent level', {
        'src/low/inner/inner.hpp': '#pragma once\n#include "high/high.hpp"\n',
        'src/high/high.hpp': '#pragma once\n'}, '', [], ['src/low/inner/inner.hpp:2: src/low/inner (level 1)']),
    ('a loop between two modules of one level',
     {'src/low/low.cpp': '#include "side/side.hpp"\n'}, '', [], ['include each other', 'src/low/low.cpp:1', 'src/side/side.hpp:2']),
    ('a loop between a module and one inside it',
     {'src/low/low.cpp': '#include "low/inner/inner.hpp"\n'}, '', [], ['modules src/low, src/low/inner']),
    ('a statement in a module without SQL',
     {'src/low/rows.cpp': 'auto s = c.prepare("SELECT id FROM afiles WHERE id=?1");\n'}, '', [],
     ['src/low/rows.cpp:1: SQL in src/low']),
    ('a statement where SQL belongs', {'src/high/rows.cpp': 'auto s = c.prepare("SELECT 1");\n'}, '', [], []),
    ('a listed breach passes', {'src/low/low.hpp': '#pragma once\n#include "high/high.hpp"\n',
                                'src/high/high.hpp': '#pragma once\n'},
     '# mended later\nsrc/low/low.hpp -> high/high.hpp\n', [], []),
    ('a listed breach that is mended must leave the list', {},
     'src/low/low.hpp -> high/high.hpp\n', [], ['"src/low/low.hpp -> high/high.hpp" no longer breaks']),
    ('a compiled file of a module without a row', {'src/new_area/area.cpp': '#include "core/error.hpp"\n'}, '',
     ['src/new_area/area.cpp'], ['src/new_area/area.cpp: compiled, but its folder is in no row']),
]


def run_check(files, allow, compiled):
    with tempfile.TemporaryDirectory() as root:
        tree = dict(BASE, **files)
        tree['src/README.md'] = README
        tree['scripts/layer_allow.txt'] = allow
        for rel, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w') as f:
                f.write(text)
        db = os.path.join(root, 'compile_commands.json')
        with open(db, 'w') as f:
            json.dump([{'directory': root, 'file': os.path.join(root, p), 'command': 'c++'} for p in compiled], f)
        p = subprocess.run([sys.executable, SCRIPT, '--root', root, '--compile-db', db],
                           capture_output=True, text=True)
        return p.returncode, p.stdout + p.stderr


class LayerCheck(unittest.TestCase):
    def test_cases(self):
        for name, files, allow, compiled, expected in CASES:
            with self.subTest(name):
                rc, out = run_check(files, allow, compiled)
                self.assertEqual(rc, 1 if expected else 0, out)
                for text in expected:
                    self.assertIn(text, out)


if __name__ == '__main__':
    unittest.main()
