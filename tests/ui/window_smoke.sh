#!/usr/bin/env bash
# Drives the real window on a virtual X server under a window manager with synthetic input, as a
# user would: rests the pointer on both charts, empty and loaded, hovers the tabs and the value
# columns, turns the wheel and drags in the charts, clicks through the tabs and moves the
# selection and the record cursor with keys. After every step the program must still run and
# still handle input. Everything it starts runs in a temporary folder of its own and ends with it.
#
# usage: window_smoke.sh TERVALIS_PROGRAM SAMPLES_FOLDER
set -euo pipefail

if (($# != 2)); then
  echo "usage: window_smoke.sh TERVALIS_PROGRAM SAMPLES_FOLDER" >&2
  exit 2
fi
program=$(realpath "$1")
samples=$(realpath "$2")
for tool in Xvfb openbox xdotool xprop import; do
  if ! command -v "$tool" >/dev/null; then
    echo "window smoke test: $tool is missing (scripts/setup installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tervalis-smoke.XXXXXX")
xvfb_pid=
wm_pid=
app_pid=
server_pid=
cleanup() {
  for pid in $app_pid $server_pid $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $app_pid $server_pid $wm_pid $xvfb_pid; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Nothing started here writes to the home folder or the system's runtime folder.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/config \
  XDG_CACHE_HOME=$work/home/cache XDG_DATA_HOME=$work/home/data
export QT_QPA_PLATFORM=xcb
unset SESSION_MANAGER

fail() {
  echo "window smoke test: $*" >&2
  if [[ -s $work/app.log ]]; then
    echo "--- program output" >&2
    cat "$work/app.log" >&2
  fi
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# The X server picks a free display number itself and writes it to fd 3 once it is ready, so
# parallel runs never clash.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 20 grep -q '[0-9]' "$work/display" || fail "the X server did not start"
DISPLAY=":$(tr -dc '0-9' <"$work/display")"
export DISPLAY

openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
wait_for 20 xprop -root _NET_SUPPORTING_WM_CHECK || fail "the window manager did not start"
wait_for 5 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  fail "the window manager did not start"

window=
win_w=0
win_h=0
menu_h=0

# The time of the last input event the program handled; it sets this on its window for every
# key and button press it receives.
user_time() {
  xprop -id "$window" _NET_WM_USER_TIME 2>/dev/null | tr -dc '0-9'
}

# The program still runs and still takes input: a Shift press must reach its event loop.
alive() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program died during: $1"
  xdotool getwindowname "$window" >/dev/null 2>&1 || fail "the window went away during: $1"
  local before
  before=$(user_time)
  sleep 0.05
  xdotool key --clearmodifiers shift
  wait_for 10 sh -c "[ \"\$(xprop -id $window _NET_WM_USER_TIME 2>/dev/null | tr -dc 0-9)\" != \"$before\" ]" ||
    fail "the program stopped answering during: $1"
  kill -0 "$app_pid" 2>/dev/null || fail "the program died during: $1"
}

# Window pixels of a place given in twips of the client area.
px() { echo $(($1 * win_w / 10665)); }

move() { xdotool mousemove --window "$window" "$(px "$1")" $(($(px "$2") + menu_h)); }
click() {
  move "$1" "$2"
  xdotool click 1
}
# Rests the pointer long enough for a tooltip to show.
rest() {
  move "$1" "$2"
  sleep 1
  alive "resting at $1,$2 twips"
}
keys() {
  local key
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.05
  done
}

# Places on the window, in twips of the client area.
tab_x() { echo $((120 + 10455 * (2 * $1 + 1) / 20)); }
tab_y=150
graph_y=8167             # the middle of the channel graph
graph=(800 5347 10200)   # its left end, middle and right end (beside the "B" box)
wod_chart_y=2887         # the middle of the WOD comparison chart
wod_chart=(3500 6907 10200)
columns=(120 3600 7080)  # left edges of the channel row columns

start() {
  "$program" "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 30 xdotool search --onlyvisible --pid "$app_pid" --name 'Tervalis Telemetry Decoder$' ||
    fail "the window did not show ($*)"
  window=$(xdotool search --onlyvisible --pid "$app_pid" --name 'Tervalis Telemetry Decoder$' |
    head -n 1)
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  eval "$(xdotool getwindowgeometry --shell "$window")"
  win_w=$WIDTH
  win_h=$HEIGHT
  menu_h=$((win_h - $(px 11055)))
  ((menu_h >= 0)) || fail "unexpected window size ${win_w}x${win_h}"
  alive "start ($*)"
}

stop() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}

# A picture of the whole screen, kept in $SMOKE_SHOTS when that names a folder.
shot() {
  mkdir -p "$work/shots"
  import -window root "$work/shots/$1.png" || fail "no screenshot of $1"
  if [[ -n ${SMOKE_SHOTS:-} ]]; then
    mkdir -p "$SMOKE_SHOTS"
    cp "$work/shots/$1.png" "$SMOKE_SHOTS/"
  fi
}

wheel_and_drag() {
  local x=$1 y=$2
  move "$x" "$y"
  xdotool click --repeat 3 --delay 30 4
  xdotool click --repeat 2 --delay 30 5
  xdotool mousedown 1
  xdotool mousemove_relative --sync 40 0 mousemove_relative --sync 40 0
  xdotool mouseup 1
  xdotool click --repeat 2 1
  alive "wheel and drag at $x,$y twips"
}

# 1. Nothing loaded: both charts empty.
start
rest "${graph[0]}" $graph_y
rest "${graph[2]}" $graph_y
wheel_and_drag "${graph[1]}" $graph_y
click "$(tab_x 8)" $tab_y
rest "${wod_chart[1]}" $wod_chart_y
rest "${wod_chart[2]}" $wod_chart_y
wheel_and_drag "${wod_chart[1]}" $wod_chart_y
stop

# 2. A capture: hover every tab and the value columns, rest on the graph in both styles, click
# through the tabs, and move the selection and the cursor with keys.
start "$samples/pass.kss"
for tab in 0 1 2 3 4 5 6 7 8 9; do
  move "$(tab_x $tab)" $tab_y
  sleep 0.3
done
alive "hovering the tabs"
for left in "${columns[@]}"; do
  rest $((left + 900)) 600    # a caption, which has a hint
  rest $((left + 2150)) 1320  # a value box
done
for x in "${graph[@]}"; do rest "$x" $graph_y; done
wheel_and_drag "${graph[1]}" $graph_y
click 10380 10207  # the "B" box: the graph becomes a line
alive "switching the graph to a line"
rest "${graph[0]}" $graph_y
rest "${graph[1]}" $graph_y
for tab in 0 1 2 3 4 5 6 7 8 9; do
  click "$(tab_x $tab)" $tab_y
  sleep 0.15
done
alive "clicking through the tabs"
click "$(tab_x 1)" $tab_y
rest 4500 1320
click "$(tab_x 0)" $tab_y
click $((120 + 120)) $((480 + 120))  # the option button of the first row
keys Down Down Right Down Left Up Up Left
alive "moving the selection with keys"
click 9907 10747  # the record cursor
keys Right Right Page_Down End Left Page_Up Home Right
alive "moving the record cursor with keys"
# From a channel button, three Tab presses reach the record cursor.
click $((120 + 120)) $((480 + 120))
keys Tab Tab Tab Home End
alive "tabbing to the record cursor"
# Grow the window to the whole screen, then give it its size back.
eval "$(xdotool getwindowgeometry --shell "$window")"
design_w=$WIDTH
design_h=$HEIGHT
xdotool windowsize --sync "$window" 100% 100% || true
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
((WIDTH > design_w)) || fail "the window did not grow (width $WIDTH)"
shot maximised
alive "growing the window"
xdotool windowsize --sync "$window" "$design_w" "$design_h" || true
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
((WIDTH == design_w)) || fail "the window did not come back to its size (width $WIDTH)"
alive "restoring"
rest 2400 600  # the Bat V value box: its tooltip gives the limits
# "Limits", "Check Limits": the list opens as a window of its own; choosing rows moves the cursor.
xdotool mousemove --window "$window" 55 $((menu_h / 2))
xdotool click 1
wait_for 10 sh -c "[ \$(xdotool search --all --onlyvisible --pid $app_pid --name '' | wc -l) -gt 1 ]" ||
  fail "the Limits menu did not open"
popup=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '' | grep -vx "$window" | head -n 1)
xdotool mousemove --window "$popup" 20 10
xdotool click 1
wait_for 10 xdotool search --all --onlyvisible --pid "$app_pid" --name '^Check Limits$' ||
  fail "Check Limits showed no list"
list=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Check Limits$' | head -n 1)
xdotool mousemove --window "$list" 60 80
xdotool click 1
keys Down Down Return
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
alive "choosing violations in the list"
stop

# 3. A WOD file opened after nothing: the comparison chart drawn, the cursor up to 32767.
start "$samples/we171008.wod"
click "$(tab_x 8)" $tab_y
for x in "${wod_chart[@]}"; do rest "$x" $wod_chart_y; done
wheel_and_drag "${wod_chart[1]}" $wod_chart_y
rest 1020 1080  # a WOD caption
click 240 $((480 + 240 * 2 + 120))  # the option button of a WOD row
keys Down Down Up
alive "moving the WOD selection with keys"
for x in "${graph[@]}"; do rest "$x" $graph_y; done
wheel_and_drag "${graph[1]}" $graph_y
click 9907 10747
keys End Left Home
alive "moving the record cursor with keys"
stop

# 4. Live from a TNC: a local KISS server sends a capture's frames slowly; conf.ini connects at
# start and archives the frames. The user clicks about while frames arrive, opens the archive's
# trend window and plots a channel that keeps growing, connects again through File, "Connect to
# TNC…" and its dialog, and disconnects.
python3 - "$samples/pass.kss" "$work/port" >"$work/server.log" 2>&1 <<'PY' &
import os, socket, sys, threading, time
records = [r for r in open(sys.argv[1], "rb").read().split(b"\xc0") if r]
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
def serve(connection):
    try:
        for record in records:
            connection.sendall(b"\xc0" + record + b"\xc0")
            time.sleep(0.01)
        connection.recv(1)
    except OSError:
        pass
    connection.close()
while True:
    threading.Thread(target=serve, args=(server.accept()[0],), daemon=True).start()
PY
server_pid=$!
wait_for 10 test -s "$work/port" || fail "the KISS server did not start"
port=$(cat "$work/port")
mkdir -p "$XDG_CONFIG_HOME/tervalis"
printf 'TNC=tcp://127.0.0.1:%s\nTNC_AUTOCONNECT=YES\nARCHIVE_LIVE=YES\n' "$port" \
  >"$XDG_CONFIG_HOME/tervalis/conf.ini"
start
wait_for 20 sh -c "ls '$XDG_DATA_HOME/tervalis/passes/'*.kss" || fail "the live feed recorded nothing"
for tab in 0 1 9 0; do
  click "$(tab_x $tab)" $tab_y
  sleep 0.2
done
rest "${graph[1]}" $graph_y
alive "live frames arriving"
file_menu_item() {  # the item by its access key in the File menu, opened with Alt+F
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers alt+f
  sleep 0.5
  keys "$1"
}
file_menu_item a
wait_for 10 xdotool search --all --onlyvisible --pid "$app_pid" --name '^Archive trends$' ||
  fail "Archive… showed no trend window"
main_window=$window
window=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Archive trends$' | head -n 1)
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
eval "$(xdotool getwindowgeometry --shell "$window")"
trend_w=$WIDTH
trend_h=$HEIGHT
# The first channel of the list checked with the keyboard, then Plot, which is two tabs on.
xdotool mousemove --window "$window" 60 60 click 1
keys space Tab Tab space
alive "plotting a channel of the archive"
plot_x=$((trend_w * 6 / 10))
plot_y=$((trend_h / 2))
xdotool mousemove --window "$window" "$plot_x" "$plot_y"
sleep 1
alive "resting on the trend plot"
xdotool click --repeat 2 --delay 30 4
xdotool mousedown 1 mousemove_relative --sync 30 0 mouseup 1
sleep 2.5  # new frames redraw the plot meanwhile
xdotool click --repeat 2 1
alive "zooming, dragging and resetting the trend plot while frames arrive"
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
wait_for 10 sh -c "! xdotool search --all --onlyvisible --pid $app_pid --name '^Archive trends\$'" ||
  fail "the trend window did not close"
window=$main_window
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
alive "closing the trend window"
file_menu_item c
wait_for 10 xdotool search --all --onlyvisible --pid "$app_pid" --name '^Connect to TNC$' ||
  fail "Connect to TNC showed no dialog"
# A pasted address goes into the host field and is split into host and port.
xdotool type --delay 5 "tcp://127.0.0.1:$port"
keys Return
wait_for 10 sh -c "! xdotool search --all --onlyvisible --pid $app_pid --name '^Connect to TNC\$'" ||
  fail "the Connect to TNC dialog did not close"
alive "connecting through the dialog"
grep -qx "TNC=tcp://127.0.0.1:$port" "$XDG_CONFIG_HOME/tervalis/conf.ini" ||
  fail "conf.ini does not remember the TNC"
# A file opened while the pass runs stays on screen until Show Live.
file_menu_item o
sleep 1
xdotool type --delay 5 "$samples/pass.kss"
keys Return
wait_for 10 xdotool search --onlyvisible --pid "$app_pid" --name '^pass[.]kss' ||
  fail "the file opened during the pass did not show"
sleep 2
xdotool search --onlyvisible --pid "$app_pid" --name '^pass[.]kss' >/dev/null ||
  fail "the file opened during the pass did not stay"
shot file-during-pass
alive "a file on screen during the pass"
file_menu_item l
wait_for 10 xdotool search --onlyvisible --pid "$app_pid" --name '^live pass' ||
  fail "Show Live did not bring the pass back"
file_menu_item d
alive "disconnecting"
stop
[[ -s $XDG_DATA_HOME/tervalis/archive.sqlite ]] || fail "the live feed archived nothing"

# 5. Paths that are not captures, each named in the status line while the program keeps
# answering; then pass.kss, and a smaller capture opened over it through File and the dialog.
# No TNC this time.
rm -f "$XDG_CONFIG_HOME/tervalis/conf.ini"
mkdir -p "$work/folder.kss"
printf '%09100d\n' 0 | tr 0 x >"$work/notes.kss"
for bad in missing.kss folder.kss notes.kss; do
  start "$work/$bad"
  sleep 0.5
  shot "bad-$bad"
  alive "opening $bad"
  stop
done
python3 - "$samples/pass.kss" "$work/small.kss" <<'PY'
import sys
records = [r for r in open(sys.argv[1], "rb").read().split(b"\xc0") if r]
open(sys.argv[2], "wb").write(b"".join(b"\xc0" + r + b"\xc0" for r in records[:30]))
PY
start "$samples/pass.kss"
shot pass
click 9907 10747
keys End
alive "the last record of pass.kss"
file_menu_item o
sleep 1
xdotool type --delay 5 "$work/small.kss"
keys Return
wait_for 10 xdotool search --onlyvisible --pid "$app_pid" --name '^small[.]kss' ||
  fail "the smaller capture did not open"
sleep 0.5
shot small
alive "opening a smaller capture over pass.kss"
stop

echo "window smoke test: passed"
