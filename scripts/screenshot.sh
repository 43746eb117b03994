#!/bin/sh
# Starts the desktop program on a virtual X display, waits until its main
# window is mapped, and saves a picture of the screen.
#   sh scripts/screenshot.sh PROGRAM OUTPUT.png
set -eu
program=${1:?program}
output=${2:?output picture}
case "$program" in /*) ;; *) program="$(pwd)/$program" ;; esac
case "$output" in /*) ;; *) output="$(pwd)/$output" ;; esac
if [ -z "${QUORREL_IN_XVFB:-}" ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "screenshot: xvfb-run is not installed" >&2; exit 77; }
  QUORREL_IN_XVFB=1 exec xvfb-run -a -s '-screen 0 1280x800x24' sh "$0" "$program" "$output"
fi

runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
unset QT_QPA_PLATFORM
"$program" &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$runtime"' EXIT

# The main window appears after the splash window's 3 to 4 seconds.
tries=0
until xwininfo -root -tree 2>/dev/null | grep -q '"Quorrel".*842x553'; do
  tries=$((tries + 1))
  if [ $tries -gt 150 ] || ! kill -0 $pid 2>/dev/null; then
    echo "screenshot: the main window did not appear" >&2
    exit 1
  fi
  sleep 0.1
done
sleep 1  # let it paint
/usr/bin/import -window root "$output"
echo "screenshot: wrote $output"
