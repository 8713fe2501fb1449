#!/bin/sh
# Runs a command on a virtual X server of its own, on a display number the
# server could really take (it says so through -displayfd); only holders of
# its cookie may connect. Numbers are drawn far from the low ones: a server
# shutting down elsewhere can still unlink the socket of a number handed out
# again at once.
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
: >"$dir/server"
xauth -q -f "$dir/server" add :0 . "$cookie"
number=
for attempt in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    rm -f "$dir/display"
    mkfifo "$dir/display"
    candidate=$(shuf -i 2000-60000 -n 1)
    Xvfb ":$candidate" -displayfd 3 -screen 0 "$screen" -nolisten tcp -auth "$dir/server" \
        3>"$dir/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    number=
    read -r number <"$dir/display" || true
    [ -n "$number" ] && break
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
done
[ -n "$number" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
export XAUTHORITY="$dir/client"
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
# Mesa's GL, not the software scene graph, which drops the controls' shaders.
unset QT_QUICK_BACKEND
export QT_QPA_PLATFORM=xcb
"$@"
