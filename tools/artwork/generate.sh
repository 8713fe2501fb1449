#!/bin/sh
# Redraws every picture under images/: the vector ones with make_svgs.py, the
# animated guides and the icon with the vantrel_artwork program.
# Usage: tools/artwork/generate.sh <build dir>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: generate.sh <build dir>}
images="$here/../../images"
/usr/bin/python3 "$here/make_svgs.py" "$images"
ninja -C "$build" vantrel_artwork
QT_QPA_PLATFORM=offscreen "$build/tools/artwork/vantrel_artwork" "$images"
