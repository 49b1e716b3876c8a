#!/bin/bash
# Screenshots of every screen and dialog of the desktop application, drawn by one or more builds of
# the screen host (gui_screen_host) over the same sessions at the same fixed time, so that two builds
# can be compared pixel by pixel: a change that should not change the look shows as no difference.
#
#   scripts/with-keyring gui/tests/compare_screens.sh OUT HOST [HOST...]
#
# The first HOST makes the sessions (their keys go to the Secret Service of the with-keyring
# session); each scene starts from a copy of them, in the same folder, so that paths read alike.
# HOST number i writes OUT/i/<scene>.png. With two or more hosts, every picture of a later host is
# compared with the first host's; the differences are listed and the exit status is 1 when there
# is any. Needs Xvfb, xdotool, xwd and ImageMagick.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 OUT HOST [HOST...]" >&2
  exit 2
fi
out=$(realpath -m "$1")
shift
hosts=()
for h in "$@"; do hosts+=("$(realpath "$h")"); done

# The sessions lie on a memory file system where there is one, whose free space (which the overview
# shows) does not move with what other programs write to the disk.
store=/dev/shm
[ -d "$store" ] && [ -w "$store" ] || store=${TMPDIR:-/tmp}
work=$store/tamsel-screens/work
pristine=$store/tamsel-screens/pristine
rm -rf "$store/tamsel-screens"
mkdir -p "$store/tamsel-screens"
base=$(mktemp -d)
noon=1773489600  # 2026-03-14T12:00:00Z, three hours after the sessions were made

export TAMSEL_HOME=$work/home
export XDG_CONFIG_HOME=$work/config
unset WAYLAND_DISPLAY
"${hosts[0]}" fixture "$work"
cp -a "$work" "$pristine"

s=$work/sessions
night=$s/Night\ Drive
scenes=(
  "overview"
  "settings"
  "sessions"
  "about"
  "help"
  "help-service"
  "help-evidence"
  "session|$night"
  "session-empty|session|$s/Empty Room"
  "moved|$s/Old Place"
  "wizard-details|$s/Fresh Song"
  "wizard-layout|$s/Fresh Song"
  "pack|$night"
  "pack-failed|$night|$work/packs"
  "audio|$night|$night/bounce.wav|$night/second bounce.wav"
  "backup|$night"
  "new-machine|$night"
  "restore|$night|$work/key-backup.json"
  "new-key|$night"
  "rename|$night"
  "stop-tracking|$night"
  "remove-session|$night"
  "storage|$night"
  "remove-copies|$night"
)

# Xvfb on a display number of its own.
Xvfb -displayfd 1 -screen 0 1280x900x24 -nolisten tcp -noreset > "$base/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$base" "$store/tamsel-screens"' EXIT
for _ in $(seq 100); do [ -s "$base/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$base/display")

# Draws `scene` with `host` into `png`: waits for the window, then until two screenshots 0.4 s apart
# are the same (at most about 20 s).
shoot() {
  local host=$1 png=$2 scene=$3
  shift 3
  rm -rf "$work"
  cp -a "$pristine" "$work"
  xdotool mousemove 1279 899
  TAMSEL_SCREEN_HOST_NOW=$noon "$host" "$scene" "$@" 2> "$base/host.err" &
  local pid=$!
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name '^Quaverlyn$' > /dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 1
  local previous=""
  for _ in $(seq 50); do
    sleep 0.4
    xwd -root -silent -out "$base/shot.xwd"
    local sum
    sum=$(convert "$base/shot.xwd" ppm:- | md5sum)
    if [ "$sum" = "$previous" ]; then break; fi
    previous=$sum
  done
  convert "$base/shot.xwd" "$png"
  kill -TERM $pid
  wait $pid || true
}

i=0
for host in "${hosts[@]}"; do
  i=$((i + 1))
  mkdir -p "$out/$i"
  for entry in "${scenes[@]}"; do
    IFS='|' read -r -a parts <<< "$entry"
    name=${parts[0]}
    if [ "$name" = "session-empty" ]; then
      shoot "$host" "$out/$i/$name.png" "${parts[@]:1}"
    else
      shoot "$host" "$out/$i/$name.png" "${parts[@]}"
    fi
  done
done

status=0
for ((j = 2; j <= i; j++)); do
  same=0
  for png in "$out/1"/*.png; do
    name=$(basename "$png")
    differ=$(compare -metric AE "$png" "$out/$j/$name" null: 2>&1 || true)
    if [ "$differ" = "0" ]; then
      same=$((same + 1))
    else
      echo "host $j: $name differs ($differ pixels)"
      status=1
    fi
  done
  echo "host $j: $same of ${#scenes[@]} screens identical to host 1's"
done
exit $status
