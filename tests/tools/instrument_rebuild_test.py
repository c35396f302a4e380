#!/usr/bin/env python3
"""The instrumenter's build step (vexlor_instrument_sources) rebuilding after
an edit: it parses again only the source edited or the sources that read the
header edited, leaves the other copies untouched, and writes the copies, the
map and the id source a build from scratch writes.

usage: instrument_rebuild_test.py <cmake> <VexlorGame.cmake> <python with clang.cindex>
         <instrument_game.py> <vexlor_debug_map.h>"""

import os
import subprocess
import sys
import tempfile
import unittest

CMAKE, GAME_CMAKE, INSTRUMENT_PYTHON, SCRIPT, CONTRACT = sys.argv[1:6]

PROJECT = '''cmake_minimum_required(VERSION 3.25)
project(instrument_rebuild LANGUAGES NONE)
include({game_cmake})
set(out ${{CMAKE_BINARY_DIR}}/out)
vexlor_instrument_sources(instrumented OUT_DIR ${{out}} MAP ${{out}}/game.map.json ID_SOURCE ${{out}}/map_id.cpp
  INCLUDE_DIRS ${{CMAKE_SOURCE_DIR}}
  SOURCES ${{CMAKE_SOURCE_DIR}}/a.cpp ${{CMAKE_SOURCE_DIR}}/b.cpp ${{CMAKE_SOURCE_DIR}}/c.cpp)
'''

# game::scale has an overload in a.cpp and one in c.cpp, so both names carry
# their parameters; only b.cpp reads b.hpp.
SOURCES = {
    'b.hpp': 'namespace game {\nconstexpr int step_size = 2;\n}\n',
    'a.cpp': 'namespace game {\nint scale(int n) {\n  int m = n * 3;\n  return m;\n}\n}\n',
    'b.cpp': '#include "b.hpp"\nnamespace game {\nint step(int n) {\n  return n + step_size;\n}\n}\n',
    'c.cpp': 'namespace game {\nfloat scale(float f) {\n  return f * 3;\n}\n}\n',
}
NAMES = ['a.cpp', 'b.cpp', 'c.cpp']


def write(path, text):
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


class Build:
    """A build of the sources in source_dir, in a folder of its own."""

    def __init__(self, source_dir, build_dir):
        self.build_dir = build_dir
        self.out = os.path.join(build_dir, 'out')
        subprocess.run([CMAKE, '-S', source_dir, '-B', build_dir, f'-DVEXLOR_INSTRUMENT_PYTHON={INSTRUMENT_PYTHON}',
                        f'-DVEXLOR_INSTRUMENT_SCRIPT={SCRIPT}', f'-DVEXLOR_DEBUG_MAP_CONTRACT={CONTRACT}'],
                       check=True, stdout=subprocess.DEVNULL)
        self.run()

    def run(self):
        subprocess.run([CMAKE, '--build', self.build_dir, '--target', 'instrumented'], check=True,
                       stdout=subprocess.DEVNULL)

    def outputs(self):
        """Every file the build writes for the compiler and the host, by name."""
        files = NAMES + ['game.map.json', 'map_id.cpp']
        return {name: read(os.path.join(self.out, name)) for name in files}

    def times(self):
        """The modification times of the parse files, the copies and the stamp."""
        paths = [os.path.join(self.out, 'parsed', name + '.json') for name in NAMES]
        paths += [os.path.join(self.out, name) for name in NAMES + ['instrumented.stamp']]
        return {os.path.relpath(p, self.out): os.stat(p).st_mtime_ns for p in paths}


class InstrumentRebuild(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix='instrument_rebuild_')
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        self.source_dir = os.path.join(self.scratch, 'src')
        os.makedirs(self.source_dir)
        write(os.path.join(self.source_dir, 'CMakeLists.txt'), PROJECT.format(game_cmake=GAME_CMAKE))
        for name, text in SOURCES.items():
            write(os.path.join(self.source_dir, name), text)
        self.build = Build(self.source_dir, os.path.join(self.scratch, 'build'))
        self.fresh_builds = 0

    def edit(self, name, old, new):
        path = os.path.join(self.source_dir, name)
        text = read(path).decode()
        self.assertIn(old, text)
        write(path, text.replace(old, new))

    def assert_rebuilt(self, rewritten):
        """Builds again: only the files named change their time, and the
        outputs are those of a build from scratch."""
        before = self.build.times()
        self.build.run()
        after = self.build.times()
        changed = sorted(name for name in before if before[name] != after[name])
        self.assertEqual(changed, sorted(rewritten))
        self.fresh_builds += 1
        fresh = Build(self.source_dir, os.path.join(self.scratch, f'fresh_{self.fresh_builds}'))
        self.assertEqual(self.build.outputs(), fresh.outputs())

    def test_an_edit_parses_again_only_its_source_or_the_sources_of_its_header(self):
        self.assert_rebuilt([])
        self.edit('b.cpp', '  return n + step_size;\n', '  n += 1;\n  return n + step_size;\n')
        self.assert_rebuilt(['parsed/b.cpp.json', 'b.cpp', 'instrumented.stamp'])
        # The header changes no text of the copy: only its parse runs again.
        self.edit('b.hpp', 'step_size = 2', 'step_size = 3')
        self.assert_rebuilt(['parsed/b.cpp.json', 'instrumented.stamp'])

    def test_an_overload_gone_from_one_source_renames_its_twin_in_another(self):
        self.assertIn(b'"game::scale(int)"', self.build.outputs()['game.map.json'])
        self.edit('c.cpp', 'float scale(float f)', 'float scale_float(float f)')
        # a.cpp is not parsed again, but its copy reports under the new id.
        self.assert_rebuilt(['parsed/c.cpp.json', 'a.cpp', 'c.cpp', 'instrumented.stamp'])
        self.assertIn(b'"game::scale"', self.build.outputs()['game.map.json'])


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
