#!/usr/bin/env bash
# Formats our own C++ sources with the root .clang-format. Generated code and
# build trees are left alone: only files that git tracks are touched.
#   scripts/format.sh          rewrites the files
#   scripts/format.sh --check  lists the files that would change, fails if any
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

formatter=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then
        formatter=$candidate
        break
    fi
done
if [ -z "$formatter" ]; then
    echo "format.sh: clang-format-14 (or clang-format) is not installed" >&2
    exit 1
fi

mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':!:build/**')
if [ "${#files[@]}" -eq 0 ]; then
    exit 0
fi

if [ "${1:-}" = "--check" ]; then
    changed=0
    for file in "${files[@]}"; do
        if ! "$formatter" --style=file "$file" | cmp -s - "$file"; then
            echo "$file"
            changed=1
        fi
    done
    exit "$changed"
fi

printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$formatter" --style=file -i
