#!/usr/bin/env bash
# Runs the real demo end to end under Xvfb, with no window manager:
#   1. the window "Korv's QLT4851 Game" exists with an 800x600 client area and a 32x32 icon; Escape
#      brings up the quit question "Exit Program?"; Yes (its Return-key default) ends the run with status 1;
#   2. a second run ended by SIGINT (Ctrl+C in a terminal) closes the window the standard way: status 0;
#   3. a third run ended by Alt+F4 likewise gives 0;
#   4. a fourth run given SIGTERM while the quit question is up: the question goes unanswered and the
#      window is closed the standard way, status 0;
#   5. a fifth run, on a copy of data/, whose fragment shader is saved with a typo while it runs: the
#      "No Fragment Shader" box comes up; after OK and a fixed save the demo runs on, and Escape and Yes
#      still end it with status 1.
# Expects the built tree at build/ and the repository root as the current directory.
set -euo pipefail

game=${KORV_GAME:-build/app/game}
title="Korv's QLT4851 Game"
question="Exit Program?"

fail() {
  echo "e2e: FAILED: $*" >&2
  exit 1
}

[[ -x $game ]] || fail "$game is not built"

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v xwininfo >/dev/null || missing+=(x11-utils)
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    fail "missing packages; install them with: sudo apt-get install -y ${missing[*]}"
  fi
fi

unset WAYLAND_DISPLAY

xvfb_pid=
game_pid=
scratch=
log=$(mktemp)
display_file=$(mktemp)
cleanup() {
  [[ -n $game_pid ]] && kill -KILL "$game_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && wait "$xvfb_pid" 2>/dev/null || true
  rm -f "$log" "$display_file"
  [[ -n $scratch ]] && rm -rf "$scratch"
}
trap cleanup EXIT

# shellcheck source=.ci/x11.sh
source "$(dirname "${BASH_SOURCE[0]}")/x11.sh"
start_xvfb

# A script's background commands, and everything started under a parent that ignores SIGINT, inherit
# SIGINT ignored; the game gets it back at its default, as under a terminal's Ctrl+C.
start_game() {
  env --default-signal=INT,TERM "$game" >"$log" 2>&1 &
  game_pid=$!
}

show_log() {
  echo "--- output of $game ---" >&2
  cat "$log" >&2
}

# Run 1: Escape, then Yes.
start_game
wait_for_window "$title" 60 || { show_log; fail "no window named \"$title\" appeared within 60 s"; }
window=$found
size=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[[ $size == 800x600 ]] || fail "the client area of \"$title\" is $size, not 800x600"
echo "e2e: window \"$title\" ($window) has an 800x600 client area"
# The class icon (resource 107) is the window's icon: its 32x32 image.
xprop -id "$window" _NET_WM_ICON 2>/dev/null | head -n 1 | grep -q "Icon (32 x 32)" ||
  fail "the window \"$title\" has no 32x32 icon"
echo "e2e: the window shows a 32x32 icon"

focus "$window"
xdotool key Escape
wait_for_window "$question" 30 || { show_log; fail "Escape did not bring up the \"$question\" box within 30 s"; }
box=$found
echo "e2e: Escape brought up \"$question\" ($box)"
# Yes is the box's Return-key default.
focus "$box"
xdotool key Return
wait_for_exit 30 || { show_log; fail "the game did not end within 30 s of answering Yes"; }
[[ $status -eq 1 ]] || { show_log; fail "Escape and Yes ended the game with status $status, not 1"; }
echo "e2e: Escape and Yes ended the game with status 1"

# Run 2: SIGINT, as Ctrl+C in the terminal.
start_game
wait_for_window "$title" 60 || { show_log; fail "no window named \"$title\" appeared in the second run"; }
kill -INT "$game_pid"
wait_for_exit 30 || { show_log; fail "the game did not end within 30 s of SIGINT"; }
[[ $status -eq 0 ]] || { show_log; fail "SIGINT ended the game with status $status, not 0"; }
echo "e2e: SIGINT closed the window and ended the game with status 0"

# Run 3: Alt+F4, which with no window manager reaches the program as keys.
start_game
wait_for_window "$title" 60 || { show_log; fail "no window named \"$title\" appeared in the third run"; }
window=$found
focus "$window"
xdotool key alt+F4
wait_for_exit 30 || { show_log; fail "the game did not end within 30 s of Alt+F4"; }
[[ $status -eq 0 ]] || { show_log; fail "Alt+F4 ended the game with status $status, not 0"; }
echo "e2e: Alt+F4 closed the window and ended the game with status 0"

# Run 4: SIGTERM while the quit question is up.
start_game
wait_for_window "$title" 60 || { show_log; fail "no window named \"$title\" appeared in the fourth run"; }
window=$found
focus "$window"
xdotool key Escape
wait_for_window "$question" 30 || { show_log; fail "Escape did not bring up the \"$question\" box in the fourth run"; }
kill -TERM "$game_pid"
wait_for_exit 30 || { show_log; fail "the game did not end within 30 s of SIGTERM while \"$question\" was up"; }
[[ $status -eq 0 ]] || { show_log; fail "SIGTERM while \"$question\" was up ended the game with status $status, not 0"; }
# The box is shown by a process of its own, which must not outlive the game.
box_left=yes
for _ in $(seq 50); do
  [[ $(xwininfo -root -tree 2>/dev/null) == *"\"$question\":"* ]] || { box_left=; break; }
  sleep 0.1
done
[[ -z $box_left ]] || fail "the \"$question\" box outlived the game"
echo "e2e: SIGTERM while the quit question was up closed the window and ended the game with status 0"

# Run 5: a shader saved while the demo runs, in a directory of its own so that the repository's data stays
# as it is. Saved as editors do: a file beside it, renamed over it.
scratch=$(mktemp -d)
cp -r data "$scratch/"
game_path=$(realpath "$game")
fragment=$scratch/data/fragment.hlsl
good_fragment=$(cat "$fragment")
save_fragment() {
  printf '%s\n' "$1" >"$fragment.saving"
  mv "$fragment.saving" "$fragment"
}
(cd "$scratch" && exec env --default-signal=INT,TERM "$game_path") >"$log" 2>&1 &
game_pid=$!
wait_for_window "$title" 60 || { show_log; fail "no window named \"$title\" appeared in the fifth run"; }
window=$found
save_fragment 'float4 main(float4 color : COLOR0) : COLOR0 { return colour; }'
wait_for_window "No Fragment Shader" 30 || { show_log; fail "a fragment shader saved with a typo brought up no box within 30 s"; }
box=$found
echo "e2e: a fragment shader saved with a typo while the demo ran brought up \"No Fragment Shader\" ($box)"
focus "$box"
xdotool key Return
save_fragment "$good_fragment"
kill -0 "$game_pid" 2>/dev/null || { show_log; fail "the game ended after the box of a broken shader"; }
focus "$window"
xdotool key Escape
wait_for_window "$question" 30 || { show_log; fail "Escape did not bring up the \"$question\" box after the shader was fixed"; }
focus "$found"
xdotool key Return
wait_for_exit 30 || { show_log; fail "the game did not end within 30 s of answering Yes in the fifth run"; }
[[ $status -eq 1 ]] || { show_log; fail "Escape and Yes ended the fifth run with status $status, not 1"; }
echo "e2e: after the fixed save Escape and Yes ended the game with status 1"
echo "e2e: passed"
