#!/usr/bin/env bash
# Installs what is needed, builds vantrel and starts it for a person to use.
#
# The controller simulators stand in for the controller programs (named by
# the runtime.json staged beside the program) and the local file server
# offers a demo firmware; one simulated device is plugged 4 s after the
# connection step starts (counted from the device controller's first watch of
# the bus, which that step opens). vantrel refuses to run as root: started as
# root, this script runs it as the unprivileged user "vantrel-demo". Without
# a display it runs under an Xvfb of its own.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$repo/build/release}

bash "$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF
# A shared machine limits the build through CMAKE_BUILD_PARALLEL_LEVEL.
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target vantrel device-controller-sim flash-controller-sim

# The staged program must be readable by the user who runs it.
stage=${VANTREL_STAGE_DIR:-/tmp/vantrel-stage}
demo=${VANTREL_DEMO_DIR:-/tmp/vantrel-demo}
install -d -m 0755 "$stage" "$demo"
install -m 0755 "$build/vantrel" "$build/sim/device-controller-sim" "$build/sim/flash-controller-sim" \
    "$build/sim/simctl" "$stage/"
cat > "$stage/runtime.json" <<'JSON'
{"services_boot_settings": {
  "device_controller": {"connection": "local", "connection_configs": {"local": {
    "executable": "device-controller-sim",
    "args_keys": [{"channel": "--channel"}, {"logfile": "--logfile"}, {"parent": "--parent"}]}}},
  "flash_controller": {"connection": "local", "connection_configs": {"local": {
    "executable": "flash-controller-sim",
    "args_keys": [{"channel": "--channel"}, {"logfile": "--logfile"}, {"parent": "--parent"}]}}}}}
JSON

as_user=()
home=$HOME
user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
    user=${VANTREL_RUN_USER:-vantrel-demo}
    id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
    home=$(getent passwd "$user" | cut -d: -f6)
    as_user=(setpriv --reuid="$user" --regid="$user" --init-groups)
    chown "$user": "$demo"
fi

# The demo scenario, written by its user: the simulators read and journal it.
scenario="$demo/sim"
simctl=("${as_user[@]}" /usr/bin/python3 "$stage/simctl" --scenario "$scenario")
"${as_user[@]}" mkdir -p "$scenario"
"${simctl[@]}" init --clear-journal
"${simctl[@]}" job default --unit ms --phases INIT:2000,FLASH:6000,TEST:2000 >/dev/null
"${simctl[@]}" plug 1-1.2 --after-watch-ms 4000 >/dev/null

# The demo firmware and the file server that offers it.
/usr/bin/python3 "$repo/tools/demo/make_firmware.py" "$demo/www" "$demo/fileserver.json"
exec {server_out}< <(exec /usr/bin/python3 "$repo/tools/fileserver/fileserver.py" \
                       --root "$demo/www" --config "$demo/fileserver.json")
server_pid=$!
read -r -u "$server_out" port
cleanup() { kill "$server_pid" 2>/dev/null || true; [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

# Point the demo user's settings at the local server; the rest stays as it is.
"${as_user[@]}" /usr/bin/python3 - "$home/.config/Quabo/vantrel.conf" "127.0.0.1:$port" <<'PY'
import os, re, sys
path, host = sys.argv[1], sys.argv[2]
os.makedirs(os.path.dirname(path), exist_ok=True)
text = open(path).read() if os.path.exists(path) else ""
if re.search(r"(?m)^\[Misc\]$", text):
    text = re.sub(r"(?m)^fileServerHost=.*\n?", "", text)
    text = re.sub(r"(?m)^\[Misc\]$", "[Misc]\nfileServerHost=" + host, text, count=1)
else:
    text += ("\n" if text and not text.endswith("\n") else "") + "[Misc]\nfileServerHost=" + host + "\n"
open(path, "w").write(text)
PY

run=("$stage/vantrel")
if [ "$(id -u)" -eq 0 ]; then
    run=("${as_user[@]}" env -u XDG_RUNTIME_DIR -u XAUTHORITY -u TMPDIR
         HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin
         "$stage/vantrel")
fi
run=(env VANTREL_SIM_SCENARIO="$scenario" "${run[@]}")

if [ -z "${DISPLAY:-}" ]; then
    # An X server of its own, on a display it picks itself.
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -ac 3>"$fifo" >/dev/null 2>&1 &
    xvfb_pid=$!
    read -r number < "$fifo"
    rm -f "$fifo"
    export DISPLAY=":$number"
    echo "No display: vantrel runs under Xvfb on $DISPLAY (stop it with Ctrl+C)."
elif [ "$(id -u)" -eq 0 ] && command -v xhost >/dev/null; then
    xhost "+SI:localuser:$user" >/dev/null || true
fi
# The hint is a command to paste as it stands: as the demo's user when the
# script runs as root, like every other edit of the scenario.
unplug=$(printf '%q ' "${simctl[@]}" unplug 1-1.2)
echo "Demo: firmware at http://127.0.0.1:$port; a simulated device plugs 4 s after the connection step starts" \
     "(${unplug% } takes it away, also during flashing)."
"${run[@]}"
