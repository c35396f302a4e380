#!/usr/bin/env python3
"""The boundaries between the engine, the game, the graphics runtime and the
runner, as the build keeps them: every translation unit's include path, read
from the build's compile_commands.json, reaches only the folders its part may
use; and the runner and the graphics runtime name no game's state.

usage: boundaries_test.py <build dir> <source dir>
Exit status 0 when every boundary holds; otherwise each breach is listed."""

import json
import os
import re
import sys

# Folder of the source -> folders (relative to the source tree) its include
# path must not reach. The engine's runtime (vexlor_dynload/) is seen by the
# engine alone: the runtime itself and the bridge. A game's generated state
# lies in the build tree under the game's own folder.
GAME_FOLDERS = ["vexlor_aot_module", "examples"]
FORBIDDEN = {
    "host_runner": ["vexlor_dynload", "engine_bundle_runtime_bridge", "graphics_runtime"] + GAME_FOLDERS,
    "graphics_runtime": ["vexlor_dynload", "engine_bundle_runtime_bridge", "host_runner"] + GAME_FOLDERS,
    "common": ["vexlor_dynload", "engine_bundle_runtime_bridge", "graphics_runtime", "host_runner"] + GAME_FOLDERS,
    "tools": ["vexlor_dynload", "engine_bundle_runtime_bridge", "graphics_runtime", "host_runner"] + GAME_FOLDERS,
    "vexlor_aot_module": ["vexlor_dynload", "graphics_runtime", "host_runner", "examples"],
    "examples": ["vexlor_dynload", "graphics_runtime", "host_runner", "vexlor_aot_module"],
    "vexlor_dynload": ["engine_bundle_runtime_bridge", "graphics_runtime", "host_runner"] + GAME_FOLDERS,
    "engine_bundle_runtime_bridge": ["graphics_runtime", "host_runner"] + GAME_FOLDERS,
}

# What would mean the runner or the graphics runtime knows a game: its state
# keys, its generated headers, a dotted path of its state tree.
GAME_WORDS = re.compile(r'state_keys|state_tree\.hpp|state_tables\.hpp|literals\.hpp|"app\.[a-z_]+\.')


def include_dirs(command):
    words = command.get("arguments") or command["command"].split()
    dirs = []
    for i, word in enumerate(words):
        if word in ("-I", "-isystem") and i + 1 < len(words):
            dirs.append(words[i + 1])
        elif word.startswith("-I"):
            dirs.append(word[2:])
    return [os.path.normpath(os.path.join(command["directory"], d)) for d in dirs]


def part_of(path, root):
    relative = os.path.relpath(path, root)
    return relative.split(os.sep)[0]


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    breaches = []
    checked = 0
    for command in commands:
        file = os.path.normpath(os.path.join(command["directory"], command["file"]))
        if not file.startswith(source + os.sep):
            continue
        part = part_of(file, source)
        if part not in FORBIDDEN:
            continue
        checked += 1
        for directory in include_dirs(command):
            for forbidden in FORBIDDEN[part]:
                for root in (source, build):
                    if directory == os.path.join(root, forbidden) or directory.startswith(
                            os.path.join(root, forbidden) + os.sep):
                        breaches.append(f"{os.path.relpath(file, source)} sees {os.path.relpath(directory, root)}/")
    for part in ("host_runner", "graphics_runtime"):
        for folder, _, files in os.walk(os.path.join(source, part)):
            for name in files:
                if not name.endswith((".cpp", ".hpp", ".c", ".h")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        if GAME_WORDS.search(line):
                            breaches.append(f"{os.path.relpath(path, source)}:{number} names a game's state: {line.strip()}")
    if checked == 0:
        breaches.append("no translation unit of the parts was found in compile_commands.json")
    for breach in breaches:
        print(breach)
    print(f"{checked} translation units checked, {len(breaches)} breaches")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
