#!/bin/sh
# Runs a command on a virtual X server of its own. Xvfb picks a free display
# itself (-displayfd), so parallel tests never race for a display number, and
# only holders of its cookie may connect.
# Usage: with_xserver.sh [-screen WxHxD] command [args...]
set -eu
screen=1920x1080x24
if [ "${1:-}" = "-screen" ]; then
    screen=$2
    shift 2
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-qml-x.XXXXXX")
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
xauth -q -f "$dir/server" add :0 . "$cookie"
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -auth "$dir/server" \
    3>"$dir/display" >/dev/null 2>&1 &
xvfb_pid=$!
read -r number <"$dir/display"
[ -n "$number" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
export XAUTHORITY="$dir/client"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
# Mesa's GL, not the software scene graph, which drops the controls' shaders.
unset QT_QUICK_BACKEND
export QT_QPA_PLATFORM=xcb
"$@"
