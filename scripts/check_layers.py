#!/usr/bin/env python3
"""Checks that the sources and the build keep the project's layers.

    scripts/check_layers.py [--root DIR] [--build-dir DIR | --graph FILE]

The layers are the `host/` rows of the README's layout table (the `| folder | what |` table), in
table order: a file in one of them may include headers of its own layer and of the layers above
it, never of a later one. `app/`, `plugins/` and `platform/` include only their own folder,
`platform/` and the standard library (and GoogleTest in their tests). `host/testing/`, the tests'
shared helpers, is included only by tests (`*_test.cc`, `e2e/`, `fuzz/`, `bench/` and
`host/testing/` itself); one of its headers stands in the latest layer it includes, so that a test
cannot reach a later layer through it. Every folder of `host/` has its row, and every row its
folder.

With a configured build folder (or a graph written by `cmake --graphviz`), the targets are checked
too: a target of a host layer links, directly or not, only targets of its own layer and of those
above it, and only tests, end-to-end tests, fuzz targets and benchmarks link `host/testing/`'s
library.

Only the real clock (host/base/clock.cc) reads the machine's clocks: no other source calls
`system_clock::now`, `steady_clock::now`, `time()`, `clock_gettime` or the like; it takes the
time from the Clock it is given, so that a test or a simulated phone sets the time all of it sees.
Likewise only the real random source (host/adapters/openssl_random.cc) asks the system for random
bytes: no other source uses `std::random_device`, `rand()`, `getrandom()` or OpenSSL's `RAND_bytes`;
it fills bytes from the RandomSource it is given. Tests, end-to-end tests, fuzz targets and
benchmarks may seed a generator of their own (a randomized test names its seed).

Each violation is printed as `file:line: what`; the exit status is 1 when there is one.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass

TESTING = "host/testing/"
# The folders whose files see only their own folder, the platform interfaces and the standard
# library. The own folder of a file in plugins/ is its plugin's.
SEE_ONLY_PLATFORM = ("app/", "plugins/", "platform/")
# Where the sources are; the rest of the tree (web content, scripts, build folders) has none.
SOURCE_FOLDERS = ("host", "app", "plugins", "platform", "e2e", "fuzz", "bench")
TEST_FOLDERS = ("e2e/", "fuzz/", "bench/", TESTING)


@dataclass
class SoleSource:
    """What only one file may do, what doing it looks like, and what the others do instead."""
    owner: str
    use: re.Pattern
    what: str
    instead: str
    tests_too: bool


SOLE_SOURCES = (
    SoleSource(
        "host/base/clock.cc",
        re.compile(
            r"\b(?:system_clock|steady_clock|high_resolution_clock|utc_clock|file_clock)::now\b"
            r"|(?<![\w.>])(?:clock_gettime|gettimeofday|timespec_get|ftime)\s*\("
            r"|(?<![\w.>:])(?:std::|::)?time\s*\(\s*(?:nullptr|NULL|0|&\s*\w+)\s*\)"),
        "reads the machine's clock",
        "take the time from the Clock it is given (host/base/clock.h)",
        True),
    SoleSource(
        "host/adapters/openssl_random.cc",
        re.compile(
            r"\b(?:random_device|RAND_(?:priv_)?bytes)\b"
            r"|(?<![\w.>:])(?:std::|::)?(?:s?rand|getrandom|getentropy|arc4random\w*)\s*\("),
        "makes its own random bytes",
        "take them from the RandomSource it is given (host/base/random_source.h)",
        False),
)

STANDARD_HEADERS = set(
    """
    algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
    condition_variable coroutine deque exception execution expected filesystem format forward_list
    fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
    limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
    random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
    sstream stack stacktrace stdexcept stop_token streambuf string string_view syncstream
    system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility
    valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
    assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h
    stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h
    """.split()
)
TEST_FRAMEWORK = ("gtest/", "gmock/")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
TARGET = re.compile(
    r"\b(add_library|add_executable|app_add_test|app_add_fuzzer)\(\s*([A-Za-z_][A-Za-z0-9_]*)")
NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')


@dataclass
class Include:
    line: int
    quoted: bool
    path: str


@dataclass
class Target:
    name: str
    folder: str  # relative, with a trailing slash
    file: str
    line: int
    command: str


class Checker:
    def __init__(self, root):
        self.root = root
        self.violations = []
        self.layers = []  # host folders, in table order
        self.includes = {}  # relative path -> [Include]
        self.sole_uses = {}  # relative path -> [(line, SoleSource, what)]

    def report(self, where, line, what):
        self.violations.append(f"{where}:{line}: {what}")

    # ---- The README's layout table.

    def read_layers(self):
        readme = "README.md"
        try:
            with open(os.path.join(self.root, readme), encoding="utf-8") as f:
                lines = f.read().splitlines()
        except OSError as e:
            self.report(readme, 1, f"cannot be read: {e.strerror}")
            return
        in_table, rows = False, []
        for number, text in enumerate(lines, 1):
            cells = [c.strip() for c in text.strip().strip("|").split("|")]
            if not text.lstrip().startswith("|"):
                if in_table:
                    break
                continue
            if cells[:2] == ["folder", "what"]:
                in_table = True
                continue
            if in_table:
                for folder in re.findall(r"`([^`]+)`", cells[0]):
                    rows.append((folder, number))
        if not rows:
            self.report(readme, 1, "has no layout table (| folder | what |)")
            return
        table_line = rows[0][1]
        for folder, number in rows:
            if not folder.startswith("host/") or folder == "host/":
                continue
            if not folder.endswith("/") or folder.count("/") != 2:
                self.report(readme, number, f"{folder} is not a folder directly in host/")
            elif not os.path.isdir(os.path.join(self.root, folder)):
                self.report(readme, number, f"the layout table names {folder}, which is no folder")
            self.layers.append(folder)
        host = os.path.join(self.root, "host")
        if os.path.isdir(host):
            for name in sorted(os.listdir(host)):
                if os.path.isdir(os.path.join(host, name)) and f"host/{name}/" not in self.layers:
                    self.report(readme, table_line, f"host/{name}/ has no row in the layout table")

    def layer_of(self, path):
        """The index of the host layer `path` is in, or None."""
        for index, folder in enumerate(self.layers):
            if path.startswith(folder):
                return index
        return None

    # ---- Includes.

    def read_sources(self):
        for top in SOURCE_FOLDERS:
            for folder, dirs, files in os.walk(os.path.join(self.root, top)):
                dirs[:] = sorted(d for d in dirs if not d.startswith("."))
                for name in sorted(files):
                    if not name.endswith((".cc", ".h")):
                        continue
                    path = os.path.relpath(os.path.join(folder, name), self.root)
                    path = path.replace(os.sep, "/")
                    found, uses = [], []
                    with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                        for number, text in enumerate(f, 1):
                            match = INCLUDE.match(text)
                            if match:
                                found.append(Include(number, match[1] == '"', match[2]))
                            code = text.split("//", 1)[0]
                            uses += [(number, sole, found_use[0]) for sole in SOLE_SOURCES
                                     for found_use in sole.use.finditer(code)]
                    self.includes[path] = found
                    self.sole_uses[path] = uses

    @staticmethod
    def is_test_code(path):
        return path.endswith("_test.cc") or path.startswith(TEST_FOLDERS)

    def testing_reach(self, header, seen=None):
        """The latest host layer that a header of host/testing/ includes, directly or through
        another of them; None when it includes none."""
        seen = seen if seen is not None else set()
        if header in seen:
            return None
        seen.add(header)
        latest = None
        for include in self.includes.get(header, []):
            if not include.quoted:
                continue
            if include.path.startswith(TESTING):
                reach = self.testing_reach(include.path, seen)
            else:
                reach = self.layer_of(include.path)
            if reach is not None and (latest is None or reach > latest):
                latest = reach
        return latest

    def check_includes(self):
        testing = self.layers.index(TESTING) if TESTING in self.layers else None
        for path, includes in self.includes.items():
            own = self.layer_of(path)
            for include in includes:
                target = include.path
                if not include.quoted:
                    self.check_angle(path, include)
                    continue
                if target.startswith(TESTING) and not self.is_test_code(path):
                    self.report(path, include.line, f"includes {target}, which is for tests only")
                    continue
                if path.startswith(SEE_ONLY_PLATFORM):
                    self.check_sees_only_platform(path, include)
                    continue
                if own is None or own == testing:
                    continue
                if target.startswith(TESTING):
                    reach = self.testing_reach(target)
                    if reach is not None and reach > own:
                        self.report(path, include.line,
                                    f"includes {target}, which includes {self.layers[reach]}, "
                                    f"a later layer than {self.layers[own]}")
                    continue
                theirs = self.layer_of(target)
                if target.startswith("host/") and theirs is None:
                    self.report(path, include.line,
                                f"includes {target}, which is in no layer of the layout table")
                elif theirs is not None and theirs > own:
                    self.report(path, include.line,
                                f"includes {target} of {self.layers[theirs]}, a later layer than "
                                f"{self.layers[own]}")

    @staticmethod
    def own_folder(path):
        parts = path.split("/")
        return "/".join(parts[:2]) + "/" if parts[0] == "plugins" else parts[0] + "/"

    def check_sees_only_platform(self, path, include):
        own = self.own_folder(path)
        if not include.path.startswith((own, "platform/")):
            self.report(path, include.line,
                        f"includes {include.path}: {own} sees only platform/ and its own folder")

    def check_angle(self, path, include):
        if not path.startswith(SEE_ONLY_PLATFORM) or include.path in STANDARD_HEADERS:
            return
        is_test = "_test" in os.path.basename(path) or "/testing/" in path
        if is_test and include.path.startswith(TEST_FRAMEWORK):
            return
        self.report(path, include.line,
                    f"includes <{include.path}>: {self.own_folder(path)} sees only platform/ and "
                    f"the standard library")

    # ---- What one file alone does.

    def check_sole_sources(self):
        for path, uses in self.sole_uses.items():
            for line, sole, what in uses:
                if path != sole.owner and (sole.tests_too or not self.is_test_code(path)):
                    self.report(path, line, f"{sole.what} ({what}): {sole.instead}")

    # ---- Targets.

    def read_targets(self):
        targets = {}
        for top in SOURCE_FOLDERS:
            for folder, dirs, files in os.walk(os.path.join(self.root, top)):
                dirs[:] = sorted(d for d in dirs if not d.startswith("."))
                if "CMakeLists.txt" not in files:
                    continue
                path = os.path.join(folder, "CMakeLists.txt")
                relative = os.path.relpath(path, self.root).replace(os.sep, "/")
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                text = re.sub(r"#[^\n]*", "", text)
                for match in TARGET.finditer(text):
                    line = text.count("\n", 0, match.start()) + 1
                    name = match[2]
                    targets[name] = Target(name, os.path.dirname(relative) + "/", relative, line,
                                           match[1])
        return targets

    def is_test_target(self, target):
        return target.command in ("app_add_test", "app_add_fuzzer") or target.folder.startswith(
            TEST_FOLDERS)

    def check_links(self, graph):
        targets = self.read_targets()
        names, edges = {}, {}
        for text in graph.splitlines():
            node = NODE.match(text)
            if node:
                names[node[1]] = node[2]
                continue
            edge = EDGE.match(text)
            if edge:
                edges.setdefault(edge[1], []).append(edge[2])
        links = {}
        for node, deps in edges.items():
            links.setdefault(names.get(node), set()).update(names.get(d) for d in deps)

        def reached(name):
            seen, stack = set(), [name]
            while stack:
                for dep in links.get(stack.pop(), ()):
                    if dep not in seen:
                        seen.add(dep)
                        stack.append(dep)
            return seen

        for name in sorted(set(names.values())):
            target = targets.get(name)
            if target is None:
                continue
            own = self.layer_of(target.folder)
            for dep in sorted(d for d in reached(name) if d in targets):
                theirs = targets[dep]
                if theirs.folder.startswith(TESTING) and not self.is_test_target(target):
                    self.report(target.file, target.line,
                                f"{name} links {dep}, which is for tests only")
                if own is None or target.folder.startswith(TESTING):
                    continue
                layer = self.layer_of(theirs.folder)
                if layer is not None and layer > own and not theirs.folder.startswith(TESTING):
                    self.report(target.file, target.line,
                                f"{name} links {dep} of {self.layers[layer]}, a later layer than "
                                f"{self.layers[own]}")


def graph_of(build_dir):
    with tempfile.TemporaryDirectory() as folder:
        dot = os.path.join(folder, "targets.dot")
        done = subprocess.run(["cmake", f"--graphviz={dot}", build_dir], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.exit(f"check_layers: cmake --graphviz failed in {build_dir}:\n{done.stderr}")
        with open(dot, encoding="utf-8") as f:
            return f.read()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--build-dir", help="a configured build folder whose targets to check")
    where.add_argument("--graph", help="a graph written by cmake --graphviz")
    args = parser.parse_args(argv)

    checker = Checker(os.path.abspath(args.root))
    checker.read_layers()
    checker.read_sources()
    checker.check_includes()
    checker.check_sole_sources()
    if args.build_dir:
        checker.check_links(graph_of(args.build_dir))
    elif args.graph:
        with open(args.graph, encoding="utf-8") as f:
            checker.check_links(f.read())
    for violation in checker.violations:
        print(violation)
    return 1 if checker.violations else 0


if __name__ == "__main__":
    sys.exit(main())
