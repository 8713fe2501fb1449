#!/usr/bin/env bash
# Installs what is needed, builds vantrel and starts it.
#
# vantrel refuses to run as root: started as root, this script runs it as the
# unprivileged user "vantrel-demo". Without a display it runs under Xvfb.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$repo/build/release}

bash "$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target vantrel

# The staged program must be readable by the user who runs it.
stage=${VANTREL_STAGE_DIR:-/tmp/vantrel-stage}
install -d -m 0755 "$stage"
install -m 0755 "$build/vantrel" "$stage/vantrel"

run=("$stage/vantrel")
if [ "$(id -u)" -eq 0 ]; then
    user=${VANTREL_RUN_USER:-vantrel-demo}
    id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
    home=$(getent passwd "$user" | cut -d: -f6)
    run=(setpriv --reuid="$user" --regid="$user" --init-groups
         env -u XDG_RUNTIME_DIR -u XAUTHORITY -u TMPDIR
         HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin
         "$stage/vantrel")
    if [ -n "${DISPLAY:-}" ] && command -v xhost >/dev/null; then
        xhost "+SI:localuser:$user" >/dev/null || true
    fi
fi

if [ -z "${DISPLAY:-}" ]; then
    echo "No display: vantrel runs under Xvfb (stop it with Ctrl+C)."
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -ac" "${run[@]}"
fi
exec "${run[@]}"
