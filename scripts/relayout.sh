#!/usr/bin/env bash
# One-off tool: moves the sources into one folder per layer, as
# scripts/relayout.map says, and rewrites every include and path mention that
# names an old place. Delete it and its map once the move is on main.
#
# Usage: scripts/relayout.sh   (on a clean work tree; it stages the result)
#
# Before anything moves, every file under core/, tests/core/, tests/firmware/,
# tests/sessions/ and tests/manager/ must be named by the map, on either side
# of a line or on a line of its own (a file that stays). A file it does not
# name (say, one added on another branch since the map was written) stops the
# run with a list: give it its place in the map and run again. Files already
# moved by an earlier run are left alone, so the script can be re-run after
# lines are added to the map.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)

exec python3 - "$repo" "$here/relayout.map" <<'PYTHON'
import os
import re
import subprocess
import sys

repo, map_path = sys.argv[1], sys.argv[2]
os.chdir(repo)

GUARDED = ("core/", "tests/core/", "tests/firmware/", "tests/sessions/", "tests/manager/")
CXX = (".h", ".hpp", ".cpp", ".cc", ".mm")
TEXT = CXX + (".txt", ".cmake", ".md", ".sh", ".py", ".qrc", ".in")
SELF = {"scripts/relayout.sh", "scripts/relayout.map"}


def fail(lines):
    for line in lines:
        print(f"relayout: {line}", file=sys.stderr)
    sys.exit(1)


def git(*args):
    return subprocess.run(["git", *args], check=True, text=True, capture_output=True).stdout


# Only the map (and this script) may differ from what is committed: the
# result must be a commit of its own.
dirty = [line[3:] for line in git("status", "--porcelain", "--untracked-files=no").splitlines()]
if [path for path in dirty if path not in SELF]:
    fail(["the work tree has uncommitted changes; commit or stash them first"])

moves, known, problems = {}, set(), []
with open(map_path, encoding="utf-8") as lines:
    for number, line in enumerate(lines, 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        if len(words) == 1:
            known.add(os.path.normpath(words[0]))
        elif len(words) == 2:
            old, new = (os.path.normpath(w) for w in words)
            if old in moves and moves[old] != new:
                problems.append(f"map line {number}: {old} is moved twice")
            moves[old] = new
        else:
            problems.append(f"map line {number}: more than two paths")
targets = {}
for old, new in moves.items():
    if new in targets:
        problems.append(f"map: {targets[new]} and {old} both move to {new}")
    targets[new] = old
if problems:
    fail(problems)

tracked = set(git("ls-files").splitlines())
named = set(moves) | set(moves.values()) | known
unnamed = sorted(f for f in tracked if f.startswith(GUARDED) and f not in named)
if unnamed:
    fail(["these files have no place in scripts/relayout.map; add a line for each and run again:"]
         + [f"  {f}" for f in unnamed])

pending = {}
for old, new in sorted(moves.items()):
    if old in tracked and new in tracked:
        problems.append(f"both {old} and {new} exist")
    elif old in tracked:
        pending[old] = new
    elif new not in tracked:
        print(f"relayout: {old} is in neither place, skipped", file=sys.stderr)
if problems:
    fail(problems)


def moved(path):
    return pending.get(path, path)


INCLUDE = re.compile(r'^(\s*#\s*include\s*")([^"]+)(")', re.M)


def rewrite_include(includer, name):
    # Quoted includes are looked up beside the including file first, then
    # from the root (which every library puts on the include path).
    beside = os.path.normpath(os.path.join(os.path.dirname(includer), name))
    if beside in tracked:
        target = moved(beside)
        new_dir = os.path.dirname(moved(includer))
        if os.path.normpath(os.path.join(new_dir, name)) == target:
            return name
        relative = os.path.relpath(target, new_dir)
        return relative if not relative.startswith("..") else target
    name = os.path.normpath(name)
    if name in tracked:
        return moved(name)
    return moves.get(name, name)


# Path mentions outside includes (comments, scripts, documents): whole paths only.
mention = None
if moves:
    alternatives = "|".join(re.escape(old) for old in sorted(moves, key=len, reverse=True))
    mention = re.compile(r"(?<![\w./-])(" + alternatives + r")(?![\w/-]|\.\w)")

changed = []
for path in sorted(tracked - SELF):
    if not path.endswith(TEXT) and os.path.basename(path) != "CMakeLists.txt":
        continue
    try:
        with open(path, encoding="utf-8") as source:
            text = source.read()
    except (UnicodeDecodeError, FileNotFoundError):
        continue
    result = text
    if path.endswith(CXX):
        result = INCLUDE.sub(lambda m: m.group(1) + rewrite_include(path, m.group(2)) + m.group(3), result)
    if mention:
        result = mention.sub(lambda m: moves[m.group(1)], result)
    if result != text:
        with open(path, "w", encoding="utf-8") as source:
            source.write(result)
        changed.append(path)

for old, new in sorted(pending.items()):
    os.makedirs(os.path.dirname(new) or ".", exist_ok=True)
    git("mv", old, new)
if changed:
    git("add", "--", *(moved(path) for path in changed))

# What an include still names must exist after the move.
now = set(git("ls-files").splitlines())
dangling = []
for path in sorted(now):
    if not path.endswith(CXX):
        continue
    with open(path, encoding="utf-8", errors="replace") as source:
        for name in INCLUDE.findall(source.read()):
            name = name[1]
            if not name.startswith(("core/", "svc/", "clients/", "tests/", "platform/", "../")):
                continue
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if beside not in now and os.path.normpath(name) not in now:
                dangling.append(f"  {path}: \"{name}\"")

# vantrel_core is split into the per-folder libraries of core/.
old_library = re.compile(r"\bvantrel_core\b(?!_)")
stale_links = []
for path in sorted(now):
    if os.path.basename(path) == "CMakeLists.txt" or path.endswith(".cmake"):
        with open(path, encoding="utf-8") as cmake:
            stale_links += [f"  {path}:{n}" for n, line in enumerate(cmake, 1) if old_library.search(line)]

print(f"relayout: {len(pending)} files moved, {len(changed)} files rewritten; the result is staged")
left = []
if dangling:
    left += ["these includes name no file:"] + dangling
if stale_links:
    left += ["these lines name vantrel_core, now vantrel_common, vantrel_shell, vantrel_sessions, "
             "vantrel_firmware or vantrel_app:"] + stale_links
if left:
    fail(left + ["the moves are staged; mend these by hand"])
PYTHON
