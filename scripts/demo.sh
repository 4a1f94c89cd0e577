#!/usr/bin/env bash
# The viewer against a test desktop server on this machine.
#
#   scripts/demo.sh [seconds]        (default 30; 0 runs until Ctrl-C)
#   scripts/demo.sh cloud [seconds]  the same over a cloud call
#
# Installs what is missing, builds, makes a desktop-like test picture and a
# tone, starts desk_server_sim on 127.0.0.1 streaming them, starts the viewer
# (in a window when a display is reachable, else under Xvfb), asks it to
# connect through its UI bridge and prints every callback it sends. Under
# Xvfb it saves a screenshot of the viewer after a few seconds and prints
# where. Everything it started is stopped at the end or on interrupt.
#
# With "cloud", after the build tools/cloud_demo/cloud_demo.py takes over:
# a throw-away prosody on 127.0.0.1, desk_cloud_peer as the desktop server
# of its one account, and the viewer, which logs in, prints the desktop
# server's roster record and starts the session with it over a call on
# loopback (build/demo/cloud_screenshot.png under Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=lan
if [ "${1:-}" = cloud ]; then mode=cloud; shift; fi
seconds=${1:-30}
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [cloud] [seconds]" >&2; exit 2 ;; esac

scripts/deps.sh
echo "demo: building"
scripts/build.sh "$root/build" >/dev/null
if [ "$mode" = cloud ]; then
  exec python3 "$root/tools/cloud_demo/cloud_demo.py" --build "$root/build" --seconds "$seconds"
fi
bin=$root/build/bin
out=$root/build/demo
mkdir -p "$out"
work=$(mktemp -d /tmp/vexa-demo.XXXXXX)

server_pid="" viewer_pid="" xvfb_pid="" tail_pid=""
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$viewer_pid" ] && kill -0 "$viewer_pid" 2>/dev/null; then
    echo '{"call": "quit", "params": []}' >&3 2>/dev/null || true
    exec 3>&- || true
    for _ in $(seq 30); do kill -0 "$viewer_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$viewer_pid" 2>/dev/null || true
  fi
  sleep 0.2
  for pid in $tail_pid $server_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
  echo "demo: stopped"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "demo: making the test picture and sound"
"$bin/video_fixture" --out "$work" --bands 2 --frames 150 >/dev/null
"$bin/celt_tone" --out "$work/tone.pkt" --rate 48000 --frame 480 --frequency 440 \
  --amplitude 0.3 --seconds 5 >/dev/null

password="demo password"
digest=$(printf '%s' "$password" | sha1sum | cut -d' ' -f1)

# Two bands, time stamps and the command channel, like a real desktop server.
# The viewer finds the session's ports right after the authentication port:
# the first of these whose two following ports are free as well.
port=""
for try_port in 6783 16783 26783 36783 46783; do
  "$bin/desk_server_sim" --addr 127.0.0.1 --port "$try_port" --digest "$digest" \
    --caps 0x92 --resolution 1024x768 --name demo-desktop \
    --video-packets "$work/band0.pkt" --video-packets1 "$work/band1.pkt" --loop \
    --audio-rate 48000 --audio-bits 16 --audio-frame 480 --audio-packets "$work/tone.pkt" \
    --audio-interval-ms 10 --cmd-ping-ms 1000 >"$work/server.txt" 2>"$work/server.err" &
  server_pid=$!
  for _ in $(seq 50); do
    grep -q '^ready ' "$work/server.txt" && { port=$try_port; break; }
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && break
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
done
[ -n "$port" ] || { cat "$work/server.err" >&2; echo "demo: desk_server_sim did not start" >&2; exit 1; }
echo "demo: desk_server_sim listens on 127.0.0.1:$port"

headless=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  headless=1
  for n in $(seq 50 99); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -noreset -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  echo "demo: no display here; the viewer draws under Xvfb on $DISPLAY"
fi

# Without a display there is no sound card either: the sound goes to a file.
if [ "$headless" = 1 ]; then
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"
fi
mkfifo "$work/ui"
VEXA_LOG="$out/viewer.log" SDL_VIDEODRIVER=x11 \
  "$bin/vexa_viewer" <"$work/ui" >"$work/callbacks.txt" &
viewer_pid=$!
exec 3>"$work/ui"
tail -n +1 -f "$work/callbacks.txt" | sed -u 's/^/viewer callback: /' &
tail_pid=$!

echo "demo: UI -> start 127.0.0.1:$port (log in $out/viewer.log)"
printf '{"call": "start", "params": ["127.0.0.1", "%s", "%s", "0", "0", "1", "1", "", "0", "0"]}\n' \
  "$digest" "$port" >&3

if [ "$headless" = 1 ]; then
  sleep 6
  shot="$out/screenshot.png"
  if ffmpeg -loglevel error -y -f x11grab -video_size 1024x768 -i "$DISPLAY" -frames:v 1 "$shot"; then
    echo "demo: screenshot of the viewer saved to $shot"
  else
    echo "demo: could not take a screenshot" >&2
  fi
fi

if [ "$seconds" = 0 ]; then
  echo "demo: running until Ctrl-C"
  wait "$viewer_pid" || true
else
  end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ] && kill -0 "$viewer_pid" 2>/dev/null; do sleep 0.5; done
fi
echo "demo: UI -> quit"
