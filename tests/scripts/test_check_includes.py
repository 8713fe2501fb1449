"""scripts/check-includes.py on a small project: every planted include of an
unlinked library is reported, whichever way it is written, and nothing else."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.environ.get("VANTREL_CHECK_INCLUDES",
                        os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-includes.py"))

# base/ and dev/ are libraries; dev's headers are written relative to dev/,
# as diskpour's are relative to flasher/. "loner" links nothing but has both
# folders on its own include path, as every library has the source root.
CMAKE = """
cmake_minimum_required(VERSION 3.25)
project(fixture LANGUAGES CXX)
add_library(base STATIC base/Base.cpp base/Base.h)
target_include_directories(base PUBLIC ${PROJECT_SOURCE_DIR})
add_library(dev STATIC dev/lib/Dev.cpp dev/lib/Dev.h)
target_include_directories(dev PUBLIC ${PROJECT_SOURCE_DIR}/dev)
add_library(user STATIC user/User.cpp user/User.h)
target_link_libraries(user PUBLIC base dev)
add_library(loner STATIC loner/Loner.cpp loner/Loner.h)
target_include_directories(loner PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/dev)
"""

FILES = {
    "base/Base.h": "#pragma once\n#include <vector>\n",
    "base/Base.cpp": '#include "base/Base.h"\n#include "Base.h"\n',
    "dev/lib/Dev.h": "#pragma once\n",
    "dev/lib/Dev.cpp": '#include "lib/Dev.h"\n#include <lib/Dev.h>\n',
    # Linked: every way of writing the names is fine.
    "user/User.h": '#pragma once\n#include <base/Base.h>\n#include "lib/Dev.h"\n',
    "user/User.cpp": '#include "User.h"\n#include "base/Base.h"\n#include <lib/Dev.h>\n',
    # Not linked: each of these is a fault.
    "loner/Loner.h": "#pragma once\n#include <base/Base.h>\n",
    "loner/Loner.cpp": textwrap.dedent("""\
        #include "Loner.h"
        #include "lib/Dev.h"
        #include <lib/Dev.h>
        #include "base/Base.h"
        #include <string>
        #include "not/there.h"
        """),
}

EXPECTED_FAULTS = [
    'loner/Loner.cpp:2: "lib/Dev.h" belongs to dev, which loner does not link',
    "loner/Loner.cpp:3: <lib/Dev.h> belongs to dev, which loner does not link",
    'loner/Loner.cpp:4: "base/Base.h" belongs to base, which loner does not link',
    "loner/Loner.h:2: <base/Base.h> belongs to base, which loner does not link",
]


def configure(files, cmake_text):
    root = tempfile.mkdtemp(prefix="check-includes-test-")
    source = os.path.join(root, "src")
    for name, text in files.items():
        path = os.path.join(source, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write(cmake_text)
    build = os.path.join(root, "build")
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return root, build


def check(build):
    return subprocess.run([sys.executable, SCRIPT, build], capture_output=True, text=True, timeout=60)


class CheckIncludes(unittest.TestCase):
    def configured(self, files, cmake_text):
        root, build = configure(files, cmake_text)
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        return build

    def test_every_include_outside_the_link_graph_is_reported(self):
        result = check(self.configured(FILES, CMAKE))
        lines = result.stdout.splitlines()
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(sorted(lines[:-1]), EXPECTED_FAULTS)
        # Includes of ours: 2 + 2 + 2 + 3 linked, 1 + 4 in loner; neither
        # <vector>, <string> nor a name found nowhere.
        self.assertEqual(lines[-1], "check-includes: 8 files, 14 includes of ours, 4 outside the link graph")

    def test_a_tree_without_faults_passes(self):
        files = {name: text for name, text in FILES.items() if not name.startswith("loner/")}
        cmake_text = CMAKE.split("add_library(loner")[0]
        result = check(self.configured(files, cmake_text))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("0 outside the link graph", result.stdout)

    def test_seeing_no_include_of_ours_fails(self):
        files = {"base/Base.h": "#pragma once\n#include <vector>\n", "base/Base.cpp": "#include <string>\n"}
        cmake_text = CMAKE.split("add_library(dev")[0]
        result = check(self.configured(files, cmake_text))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("the check sees nothing", result.stderr)


if __name__ == "__main__":
    unittest.main()
