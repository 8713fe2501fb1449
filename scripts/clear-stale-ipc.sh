#!/usr/bin/env bash
# Removes Qt's System V shared-memory segments that no process is attached to.
# A killed program leaves its segment behind; once the key file is gone too,
# a new key file on a reused inode would collide with it.
set -euo pipefail
command -v ipcs >/dev/null || exit 0
users=("$(id -un)")
[ -n "${VANTREL_TEST_USER:-}" ] && users+=("$VANTREL_TEST_USER")
ipcs -m | awk -v owners="${users[*]}" '
    BEGIN { n = split(owners, list, " "); for (i = 1; i <= n; i++) mine[list[i]] = 1 }
    $1 ~ /^0x51/ && ($3 in mine) && $6 == 0 { print $2 }' |
    while read -r id; do ipcrm -m "$id" 2>/dev/null || true; done
