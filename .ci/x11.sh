# What the end-to-end checks (e2e.sh, wine.sh) share to drive a program on a virtual X server with no window
# manager. Sourced; the caller defines fail, show_log, display_file (a file to hear the display number in)
# and game_pid (the program under test), and kills $xvfb_pid when it ends.

# Xvfb takes the first display number nobody holds and says which: two runs at once (other checkouts on
# the same machine) never share a display, as they could when a free number was guessed beforehand.
xvfb_pid=
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $display_file ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
    sleep 0.1
  done
  [[ -s $display_file ]] || fail "Xvfb gave no display number within 10 s"
  export DISPLAY=:$(tr -d '[:space:]' <"$display_file")
  for _ in $(seq 100); do
    xwininfo -root >/dev/null 2>&1 && break
    sleep 0.1
  done
  xwininfo -root >/dev/null 2>&1 || fail "Xvfb did not answer on $DISPLAY within 10 s"
}

# Waits up to $2 seconds for a shown top-level window named exactly $1 and leaves its id in $found.
found=
wait_for_window() {
  local name=$1 seconds=$2
  found=
  for _ in $(seq $((seconds * 10))); do
    found=$(xwininfo -root -tree 2>/dev/null | awk -v name="\"$name\":" 'index($0, name) { print $1; exit }')
    # Windows are made hidden and sized before they are shown: only a mapped one counts.
    if [[ -n $found ]] && xwininfo -id "$found" 2>/dev/null | grep -q "Map State: IsViewable"; then
      return 0
    fi
    kill -0 "$game_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits up to $1 seconds for the program to end and leaves its exit status in $status.
status=
wait_for_exit() {
  local seconds=$1
  for _ in $(seq $((seconds * 10))); do
    if ! kill -0 "$game_pid" 2>/dev/null; then
      status=0
      wait "$game_pid" || status=$?
      game_pid=
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# With no window manager nothing gives a window the keyboard: focus it, and wait until it has it.
focus() {
  timeout 10 xdotool windowfocus --sync "$1" || { show_log; fail "window $1 did not take the keyboard focus within 10 s"; }
}
