#!/usr/bin/env python3
"""Checks that the include graph follows the link graph.

A source file or header may include only headers of its own target or of a
target that its target links: directly (PUBLIC or PRIVATE), or through the
PUBLIC and INTERFACE links of those, as CMake passes usage requirements on.
Every target has the source root on its include path, so the compiler alone
does not catch a header of an unlinked library.

Each include, "quoted" or <angled>, is resolved as the compiler resolves it
for the file's own target: a quoted name first beside the including file,
then along the target's include directories in their order (read from the
file API). A name that resolves to a file of one of our targets is checked; a
name found nowhere or outside our targets (Qt, the C++ library, the system)
is not ours to check.

Usage: check-includes.py BUILD_DIR
BUILD_DIR is a configured build directory; it is configured once more, to ask
CMake for the link graph (--graphviz) and for the sources and include
directories of every target (the file API). Exit status 1 lists every
offending include; so does a tree in which no include of ours was found,
since then the check has stopped seeing what it checks.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

# Includes compiled only on Windows, with the links only the Windows build
# makes (platform/windows/CMakeLists.txt).
WINDOWS_LINKS = {"vantrel_shell": {"vantrel_platform_windows"}}
WINDOWS_CONDITION = re.compile(r"\b(Q_OS_WIN|_WIN32|WIN32)\b")

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
CONDITION = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)")
NODE = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]+)"')
EDGE = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"(?: \[ style = (\w+) \])?')


def configure(build, work):
    query = os.path.join(build, ".cmake", "api", "v1", "query", "client-check-includes")
    os.makedirs(query, exist_ok=True)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    dot = os.path.join(work, "graph.dot")
    subprocess.run(["cmake", f"--graphviz={dot}", build], check=True, stdout=subprocess.DEVNULL)
    return dot


def link_graph(dot):
    """Returns {target: [(linked target, style)]}; solid is PUBLIC, dotted
    PRIVATE, dashed INTERFACE."""
    names, edges = {}, {}
    with open(dot, encoding="utf-8") as graph:
        for line in graph:
            node = NODE.match(line)
            if node:
                names[node.group(1)] = node.group(2)
                continue
            edge = EDGE.match(line)
            if edge and edge.group(1) in names:
                edges.setdefault(edge.group(1), []).append((edge.group(2), edge.group(3) or "solid"))
    return {names[n]: [(names[m], style) for m, style in links if m in names] for n, links in edges.items()}


class Model:
    """What the file API says of the targets: the owners of every file, each
    target's type and its include directories in search order."""

    def __init__(self, build):
        reply = os.path.join(build, ".cmake", "api", "v1", "reply")
        index = max(f for f in os.listdir(reply) if f.startswith("index-"))
        with open(os.path.join(reply, index), encoding="utf-8") as f:
            codemodel = json.load(f)["reply"]["client-check-includes"]["codemodel-v2"]["jsonFile"]
        with open(os.path.join(reply, codemodel), encoding="utf-8") as f:
            model = json.load(f)
        self.source_root = os.path.normpath(model["paths"]["source"])
        self.files, self.kinds, self.include_dirs = {}, {}, {}
        for target in model["configurations"][0]["targets"]:
            with open(os.path.join(reply, target["jsonFile"]), encoding="utf-8") as f:
                detail = json.load(f)
            name = detail["name"]
            self.kinds[name] = detail["type"]
            dirs = []
            for group in detail.get("compileGroups", []):
                for include in group.get("includes", []):
                    path = os.path.normpath(include["path"])
                    if path not in dirs:
                        dirs.append(path)
            self.include_dirs[name] = dirs
            for source in detail.get("sources", []):
                path = source["path"]
                if not os.path.isabs(path):
                    path = os.path.join(self.source_root, path)
                self.files.setdefault(os.path.normpath(path), set()).add(name)

    def resolve(self, includer, name, quoted, target):
        """The file the compiler takes for <name> in <includer> compiled as
        part of <target>, or None when it is none of our targets' files."""
        candidates = [os.path.dirname(includer)] if quoted else []
        for directory in candidates + self.include_dirs.get(target, []):
            path = os.path.normpath(os.path.join(directory, name))
            if os.path.isfile(path):
                # The first file found is the one compiled, ours or not.
                return path if path in self.files else None
        return None


def reachable(target, graph, kinds):
    """The targets whose headers the files of <target> may include."""
    allowed = {target}
    direct = ("solid", "dotted", "dashed") if kinds.get(target) == "INTERFACE_LIBRARY" else ("solid", "dotted")
    todo = [m for m, style in graph.get(target, []) if style in direct]
    while todo:
        linked = todo.pop()
        if linked in allowed:
            continue
        allowed.add(linked)
        todo.extend(m for m, style in graph.get(linked, []) if style in ("solid", "dashed"))
    return allowed


def includes(path):
    """Yields (line number, included name, whether quoted, whether only
    Windows compiles it)."""
    stack = []
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            condition = CONDITION.match(line)
            if condition:
                word, rest = condition.groups()
                if word.startswith("if"):
                    windows = bool(WINDOWS_CONDITION.search(rest)) and word != "ifndef" and "!" not in rest
                    stack.append(windows)
                elif word in ("elif", "else") and stack:
                    stack[-1] = False
                elif word == "endif" and stack:
                    stack.pop()
                continue
            include = INCLUDE.match(line)
            if include:
                quoted = include.group(1) is not None
                yield number, include.group(1) if quoted else include.group(2), quoted, any(stack)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="check-includes.") as work:
        graph = link_graph(configure(build, work))
    model = Model(build)
    root = model.source_root
    build_prefix = os.path.join(os.path.realpath(build), "")

    faults, checked, resolved = [], 0, 0
    for path, targets in sorted(model.files.items()):
        if not path.startswith(os.path.join(root, "")) or path.startswith(build_prefix):
            continue
        if not os.path.isfile(path):
            continue
        if not path.endswith((".h", ".hpp", ".cpp", ".cc")):
            continue
        checked += 1
        for number, name, quoted, windows_only in includes(path):
            for target in sorted(targets):
                header = model.resolve(path, name, quoted, target)
                if not header:
                    continue
                resolved += 1
                allowed = reachable(target, graph, model.kinds)
                if windows_only:
                    allowed |= WINDOWS_LINKS.get(target, set())
                header_owners = model.files[header]
                if not header_owners & allowed:
                    shown = f'"{name}"' if quoted else f"<{name}>"
                    faults.append(f"{os.path.relpath(path, root)}:{number}: {shown} belongs to "
                                  f"{', '.join(sorted(header_owners))}, which {target} does not link")
    for fault in faults:
        print(fault)
    print(f"check-includes: {checked} files, {resolved} includes of ours, "
          f"{len(faults)} outside the link graph")
    if resolved == 0:
        print("check-includes: no include resolved to a file of ours; the check sees nothing", file=sys.stderr)
        return 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
