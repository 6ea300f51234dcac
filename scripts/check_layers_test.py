#!/usr/bin/env python3
"""Tests of check_layers.py on a small tree of its own: python3 scripts/check_layers_test.py"""

import contextlib
import importlib.util
import io
import os
import tempfile
import unittest

_found = importlib.util.spec_from_file_location(
    "check_layers", os.path.join(os.path.dirname(__file__), "check_layers.py"))
check_layers = importlib.util.module_from_spec(_found)
_found.loader.exec_module(check_layers)

README = """# A project

| folder | what |
|---|---|
| `plugins/p/` | a plugin |
| `platform/` | the interfaces |
| `host/` | the host, one folder per layer: |
| `host/base/` | the first layer, with the real clock |
| `host/adapters/` | the real random source |
| `host/a/` | the second layer |
| `host/b/` | the third layer |
| `host/testing/` | the tests' helpers |

After the table.
"""

# A tree that keeps every rule.
CLEAN = {
    "README.md": README,
    "platform/i.h": "#include <string>\n",
    "plugins/p/p.cc": '#include "plugins/p/p.h"\n#include "platform/i.h"\n#include <vector>\n',
    "plugins/p/p.h": "",
    "plugins/p/p_test.cc": '#include <gtest/gtest.h>\n#include "plugins/p/p.h"\n',
    "host/a/a.h": '#include "platform/i.h"\n',
    "host/a/a_test.cc": '#include "host/a/a.h"\n#include "host/testing/early.h"\n',
    "host/a/CMakeLists.txt": "add_library(host_a a.cc)\napp_add_test(host_a_test SOURCES x.cc)\n",
    "host/b/b.h": '#include "host/a/a.h"\n#include <boost/json.hpp>\n',
    "host/b/b_test.cc": '#include "host/b/b.h"\n#include "host/testing/late.h"\n',
    "host/b/CMakeLists.txt": "# The second layer.\nadd_library(host_b b.cc)\n",
    "host/testing/early.h": '#include "host/a/a.h"\n',
    "host/testing/late.h": '#include "host/testing/early.h"\n#include "host/b/b.h"\n',
    "host/testing/CMakeLists.txt": "add_library(host_testing INTERFACE)\n",
    "e2e/e.cc": '#include "host/testing/late.h"\n',
    # The real clock reads the machine's; a comment may name what it reads.
    "host/base/clock.cc": "auto now() { return std::chrono::system_clock::now(); }\n",
    "host/a/a.cc": "// not std::chrono::steady_clock::now(): the clock given\n"
                   "Instant time() const { return clock_.now(); }\n",
    # Likewise the real random source; others fill from the one they are given.
    "host/adapters/openssl_random.cc": "return RAND_bytes(bytes.data(), n) == 1;\n",
    "host/b/b.cc": "// not std::random_device: the source given\n"
                   "Result<> made = random.fill(bytes);\nint n = random(bytes);\n"
                   "std::mt19937_64 steps(seed);  // seeded: a run repeats\n",
}

GRAPH_HEAD = 'digraph "t" {\n    "node0" [ label = "host_a", shape = octagon ];\n' \
             '    "node1" [ label = "host_b", shape = octagon ];\n' \
             '    "node2" [ label = "host_a_test", shape = egg ];\n' \
             '    "node3" [ label = "host_testing", shape = pentagon ];\n' \
             '    "node4" [ label = "Boost::json", shape = pentagon ];\n'
CLEAN_GRAPH = GRAPH_HEAD + '    "node1" -> "node0" // host_b -> host_a\n' \
                           '    "node2" -> "node0"\n    "node2" -> "node3"\n' \
                           '    "node1" -> "node4"\n}\n'


def run(files, graph=None):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        argv = ["--root", root]
        if graph is not None:
            with open(os.path.join(root, "graph.dot"), "w", encoding="utf-8") as f:
                f.write(graph)
            argv += ["--graph", os.path.join(root, "graph.dot")]
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check_layers.main(argv)
        return status, out.getvalue().splitlines()


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        self.assertEqual(run(CLEAN, CLEAN_GRAPH), (0, []))

    def test_each_broken_rule_is_named_at_its_line(self):
        cases = [
            ("an earlier layer includes a later one", {"host/a/a.h": '\n#include "host/b/b.h"\n'},
             "host/a/a.h:2: includes host/b/b.h of host/b/, a later layer than host/a/"),
            ("an include of a host folder without a row", {"host/b/b.h": '#include "host/c/c.h"\n'},
             "host/b/b.h:1: includes host/c/c.h, which is in no layer of the layout table"),
            ("a plugin includes the host", {"plugins/p/p.h": '#include "host/a/a.h"\n'},
             "plugins/p/p.h:1: includes host/a/a.h: plugins/p/ sees only platform/ and its own "
             "folder"),
            ("a plugin includes another plugin", {"plugins/p/p.h": '#include "plugins/q/q.h"\n'},
             "plugins/p/p.h:1: includes plugins/q/q.h: plugins/p/ sees only platform/ and its own "
             "folder"),
            ("the platform includes a third-party header",
             {"platform/i.h": "#include <string>\n#include <boost/json.hpp>\n"},
             "platform/i.h:2: includes <boost/json.hpp>: platform/ sees only platform/ and the "
             "standard library"),
            ("a plugin's own code includes the test framework",
             {"plugins/p/p.cc": "#include <gtest/gtest.h>\n"},
             "plugins/p/p.cc:1: includes <gtest/gtest.h>: plugins/p/ sees only platform/ and the "
             "standard library"),
            ("a library includes a test helper", {"host/b/b.h": '#include "host/testing/early.h"\n'},
             "host/b/b.h:1: includes host/testing/early.h, which is for tests only"),
            ("a test reaches a later layer through a helper",
             {"host/a/a_test.cc": '#include "host/testing/late.h"\n'},
             "host/a/a_test.cc:1: includes host/testing/late.h, which includes host/b/, a later "
             "layer than host/a/"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                self.assertEqual(run({**CLEAN, **change}), (1, [expected]))

    def test_only_the_real_clock_and_random_source_read_the_machines(self):
        clock = "reads the machine's clock ({}): take the time from the Clock it is given " \
                "(host/base/clock.h)"
        random = "makes its own random bytes ({}): take them from the RandomSource it is given " \
                 "(host/base/random_source.h)"
        cases = [
            ("the system time", "auto t = std::chrono::system_clock::now();",
             clock.format("system_clock::now")),
            ("the steady time", "const auto start = steady_clock::now();",
             clock.format("steady_clock::now")),
            ("C's time", "std::time_t t = std::time(nullptr);", clock.format("std::time(nullptr)")),
            ("POSIX's clock", "clock_gettime(CLOCK_MONOTONIC, &now);",
             clock.format("clock_gettime(")),
            ("the standard device", "std::random_device device;", random.format("random_device")),
            ("C's generator", "int r = rand();", random.format("rand(")),
            ("Linux's call", "getrandom(buffer, 16, 0);", random.format("getrandom(")),
            ("OpenSSL's", "RAND_bytes(out, 32);", random.format("RAND_bytes")),
        ]
        for name, line, expected in cases:
            paths = ["host/a/a.h", "plugins/p/p.cc"]
            if expected.startswith("reads"):
                paths += ["e2e/e_test.cc", "bench/b.cc"]
            for path in paths:
                with self.subTest(name, path=path):
                    self.assertEqual(run({**CLEAN, path: "int x;\n" + line + "\n"}),
                                     (1, [f"{path}:2: {expected}"]))
        # A randomized test may seed its own generator from the system, naming the seed.
        self.assertEqual(run({**CLEAN, "e2e/e_test.cc": "unsigned seed = std::random_device()();\n"}),
                         (0, []))

    def test_the_table_and_the_folders_must_match(self):
        status, out = run({**CLEAN, "host/c/c.h": "",
                           "README.md": README.replace("| `host/b/` |", "| `host/d/` |")})
        self.assertEqual(status, 1)
        self.assertEqual(out, ["README.md:11: the layout table names host/d/, which is no folder",
                               "README.md:5: host/b/ has no row in the layout table",
                               "README.md:5: host/c/ has no row in the layout table"])

    def test_links_keep_the_layers_transitively_and_the_helpers_stay_with_tests(self):
        cases = [
            ("a test links a later layer through its own library",
             GRAPH_HEAD + '    "node2" -> "node0"\n    "node0" -> "node1"\n}\n',
             ["host/a/CMakeLists.txt:1: host_a links host_b of host/b/, a later layer than "
              "host/a/",
              "host/a/CMakeLists.txt:2: host_a_test links host_b of host/b/, a later layer than "
              "host/a/"]),
            ("a library links the test helpers", GRAPH_HEAD + '    "node1" -> "node3"\n}\n',
             ["host/b/CMakeLists.txt:2: host_b links host_testing, which is for tests only"]),
        ]
        for name, graph, expected in cases:
            with self.subTest(name):
                self.assertEqual(run(CLEAN, graph), (1, expected))


if __name__ == "__main__":
    unittest.main()
