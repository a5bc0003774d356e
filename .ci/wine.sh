#!/usr/bin/env bash
# Runs the Windows build (build-windows/app/game.exe, from tools/build-windows) under Debian's Wine on Xvfb,
# with no window manager, on a copy of data/ whose shaders Wine's D3DX compiles (it refuses the initialiser
# of the uniform g_colorModifier in data/fragment.hlsl, which the real D3DX takes, so the copy declares it
# without one; the material file sets its value either way). Checks:
#   1. the window "Korv's QLT4851 Game" comes up with an 800x600 client area and no box;
#   2. its frame is the frame build/tools/capture draws from the same data on Linux, within the tolerance
#      below;
#   3. a fragment shader saved while it runs shows: the frame becomes the one capture draws with that edit;
#   4. textured frames of the demo scene, for the sampler states, files and formats .ci/wine-textures.sh
#      lists, each the frame capture draws with the same material, shaders and images, within that case's
#      tolerance (stated and argued there), each material saved over the one in use while it runs;
#   5. Escape brings up "Exit Program?" and Yes (its Return-key default) ends the run with status 1.
#
# Wine 8.0's D3DX compiles no shader that samples a texture (tex2D is "not defined"), so game.exe runs
# from a folder of its own beside .ci/wine-compiler-shim.c built as d3dcompiler_47.dll: for the textured
# cases' two shaders it hands D3DX the code our hlslc made from the same source, and passes every other
# source to Wine's own compiler. The textures, their files and formats, the states and the drawing are all
# Wine's.
#
# The tolerance: Wine draws with its own Direct3D over OpenGL (Mesa's llvmpipe under Xvfb), which covers
# edge pixels by its own rules and may round a colour the other way. So: at most 0.03 % of the pixels (144)
# with some channel more than 8 away from our frame (edges), and a mean channel difference below 0.05.
# Wine's frame of the demo here has 46 pixels off (0.010 %) and a mean of 0.012, every other pixel within 1
# of ours. Our own frame moved one pixel to the side gives 0.072 % and 0.077, one pixel down 0.45 % and
# 0.54, 2 % darker 0 % and 0.27, untinted (no fragment shader) 11.6 % and 4.1: all fail.
#
# Expects build/ (the Linux build, for capture) and build-windows/ built and the repository root as the
# current directory.
set -euo pipefail

root=$(pwd)
exe=build-windows/app/game.exe
capture=build/tools/capture/capture
hlslc=build/tools/hlslc/hlslc
title="Korv's QLT4851 Game"
question="Exit Program?"
max_off_percent=0.03
max_mean=0.05

fail() {
  echo "wine: FAILED: $*" >&2
  exit 1
}

[[ -f $exe ]] || fail "$exe is not built (tools/build-windows)"
[[ -x $capture ]] || fail "$capture is not built (tools/build.sh)"
[[ -x $hlslc ]] || fail "$hlslc is not built (tools/build.sh)"
command -v x86_64-w64-mingw32-gcc >/dev/null || fail "mingw-w64's C compiler is missing (tools/build-windows installs it)"

missing=()
command -v wine >/dev/null || missing+=(wine64)
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v xwininfo >/dev/null || missing+=(x11-utils)
command -v xwd >/dev/null || missing+=(x11-apps)
command -v pamarith >/dev/null || missing+=(netpbm)
# Wine's Direct3D draws through OpenGL: under Xvfb, Mesa's software driver.
dpkg-query -W -f='${Status}' libgl1-mesa-dri 2>/dev/null | grep -q "install ok installed" || missing+=(libgl1-mesa-dri)
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    fail "missing packages; install them with: sudo apt-get install -y ${missing[*]}"
  fi
fi

unset WAYLAND_DISPLAY
started=$SECONDS
xvfb_pid=
game_pid=
scratch=$(mktemp -d)
display_file=$scratch/display
log=$scratch/game.log
# A Wine configuration of this run's own: nothing of the machine's, and nothing left behind. Wine's .NET
# and HTML engines are not needed and would be offered for download.
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  [[ -n $game_pid ]] && kill -KILL "$game_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Compares two PPM frames of the same size; prints "P% M": the percentage of pixels with some channel more
# than T away, and the mean channel difference. Succeeds when they are within the tolerance "T P M" given
# as $3 (the textured cases' own, .ci/wine-textures.sh), or else the one above (T = 8).
difference=
compare_frames() {
  local tolerance
  read -r -a tolerance <<<"${3:-8 $max_off_percent $max_mean}"
  difference=$(pamarith -difference "$1" "$2" | ppmhist -noheader |
    awk -v t="${tolerance[0]}" '{ m = $1; if ($2 > m) m = $2; if ($3 > m) m = $3
           total += ($1 + $2 + $3) * $NF; pixels += $NF; if (m > t) off += $NF }
         END { if (pixels) printf "%.3f%% %.3f\n", 100 * off / pixels, total / (3 * pixels) }')
  [[ -n $difference ]] &&
    awk -v d="$difference" -v p="${tolerance[1]}" -v m="${tolerance[2]}" \
      'BEGIN { split(d, f, /[% ]+/); exit !(f[1] + 0 <= p && f[2] + 0 < m) }'
}

# The data, with the uniform's initialiser taken out; the same data gives the Linux frames.
cp -r data "$scratch/"
sed -i -E 's/^(float3[[:space:]]+g_colorModifier)[[:space:]]*=[^;]*;/\1;/' "$scratch/data/fragment.hlsl"
printf '%s\n' 'float4 main(float4 color : COLOR0) : COLOR0 { return float4(0.0, 1.0, 0.0, 1.0); }' >"$scratch/green.hlsl"
capture_path=$(realpath "$capture")
(cd "$scratch" && "$capture_path" start.png --frames 3 &&
  "$capture_path" green.png --frames 61 --edit data/fragment.hlsl=green.hlsl@2) >"$log" 2>&1 ||
  { cat "$log" >&2; fail "capture could not draw the Linux frames"; }
pngtopnm "$scratch/start.png" >"$scratch/start.ppm"
pngtopnm "$scratch/green.png" >"$scratch/green.ppm"
# The edit is taken once the file has stood unchanged between two looks of the watch, a few times a
# second of the capture's clock, hence frame 61. Were the two frames alike, the edit would prove nothing.
! compare_frames "$scratch/start.ppm" "$scratch/green.ppm" ||
  fail "capture's frame after the edit is too like the first one to show whether an edit is taken"

# The textured cases (.ci/wine-textures.sh): capture's frame of each, each in a folder of its own. Every
# case must differ from the one before it beyond the tolerance, or the Wine frame that matches it might
# still be the last case's.
# shellcheck source=.ci/wine-textures.sh
source "$root/.ci/wine-textures.sh"
texture_fixtures "$scratch/textured"
# Wine's D3DX cannot compile a shader that samples (.ci/wine-compiler-shim.c says how it fails), so game.exe
# runs beside a d3dcompiler_47.dll that hands D3DX our compiler's code for the two textured shaders.
mkdir -p "$scratch/windows" "$scratch/compiled-shaders"
cp "$exe" "$scratch/windows/"
x86_64-w64-mingw32-gcc -O2 -Wall -Werror -shared -static-libgcc -o "$scratch/windows/d3dcompiler_47.dll" \
  .ci/wine-compiler-shim.c || fail "the stand-in d3dcompiler_47.dll did not build"
for shader in vs_3_0:textured-vertex ps_3_0:textured-fragment; do
  source_file=$scratch/textured/data/${shader#*:}.hlsl
  "$hlslc" -T "${shader%%:*}" -Fo "$scratch/compiled-shaders/$(compiled_shader_name "${shader%%:*}" "$source_file")" \
    "$source_file" >/dev/null || fail "hlslc did not compile $source_file"
done
previous=$scratch/green.ppm
for case in "${texture_cases[@]}"; do
  read -r name t p m value <<<"$case"
  mkdir -p "$scratch/case-$name"
  cp -r "$scratch/textured/data" "$scratch/case-$name/"
  texture_material "$value" >"$scratch/case-$name/data/material.material"
  (cd "$scratch/case-$name" && "$capture_path" frame.png --frames 3) >"$log" 2>&1 && [[ ! -s $log ]] ||
    { cat "$log" >&2; fail "capture could not draw the textured case $name cleanly"; }
  pngtopnm "$scratch/case-$name/frame.png" >"$scratch/case-$name.ppm"
  ! compare_frames "$previous" "$scratch/case-$name.ppm" "$t $p $m" ||
    fail "capture's frame of the textured case $name is too like the one before it to tell them apart"
  previous=$scratch/case-$name.ppm
done

# shellcheck source=.ci/x11.sh
source "$root/.ci/x11.sh"
start_xvfb

wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the Wine configuration in $WINEPREFIX"
echo "wine: a Wine configuration made in $((SECONDS - started)) s"

show_log() {
  echo "--- output of wine $exe ---" >&2
  cat "$log" >&2
}

# With no window manager Wine leaves the caption to one and makes the X window the rest of the window:
# the client area inside the 2-pixel client edge (WS_EX_CLIENTEDGE) on every side.
edge=2
# Waits up to $2 seconds for the window's client area to be the Linux frame $1 (a PPM) within the
# tolerance ($3, or the one above); leaves the last difference in $difference and the last frame in $scratch/wine.ppm.
wait_for_frame() {
  local reference=$1 seconds=$2 tolerance=${3:-}
  for _ in $(seq $((seconds * 2))); do
    difference=
    if xwd -id "$window" -silent 2>/dev/null | xwdtopnm 2>/dev/null |
      pamcut -left "$edge" -top "$edge" -width 800 -height 600 2>/dev/null | pamdepth 255 >"$scratch/wine.ppm" 2>/dev/null &&
      compare_frames "$scratch/wine.ppm" "$reference" "$tolerance"; then
      return 0
    fi
    kill -0 "$game_pid" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}

cd "$scratch"
exe_path=$scratch/windows/game.exe
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;d3dcompiler_47=n"
env --default-signal=INT,TERM wine "$exe_path" >"$log" 2>&1 &
game_pid=$!
wait_for_window "$title" 120 || { show_log; fail "no window named \"$title\" appeared within 120 s"; }
window=$found
echo "wine: window \"$title\" ($window) up $((SECONDS - started)) s after the start"
size=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[[ $size == "$((800 + 2 * edge))x$((600 + 2 * edge))" ]] ||
  fail "the window \"$title\" is $size: not an 800x600 client area inside its ${edge}-pixel client edge"
echo "wine: the window has an 800x600 client area (the X window $size, with its client edge)"

wait_for_frame start.ppm 30 || {
  pnmtopng wine.ppm >"$root/build-windows/wine-start.png" 2>/dev/null || true
  show_log
  box=$(xwininfo -root -tree | grep -o '"No \(Fragment\|Vertex\) Shader":' | head -n 1 | tr -d '":' || true)
  [[ -z $box ]] || fail "the box \"$box\" came up: Wine's D3DX refused that shader"
  fail "the window's frame is not capture's frame of the same data (${difference:-no frame}: pixels off by more than 8, mean channel difference; want at most $max_off_percent% and below $max_mean); it is in build-windows/wine-start.png"
}
echo "wine: the frame is capture's frame of the same data (${difference}: pixels off by more than 8, mean channel difference)"
# A box would have come up in front of the window: a shader Wine's D3DX refused, say.
box=$(xwininfo -root -tree | grep -o '"No \(Fragment\|Vertex\) Shader":' | head -n 1 | tr -d '":' || true)
[[ -z $box ]] || { show_log; fail "the box \"$box\" came up: Wine's D3DX refused that shader"; }

# A shader saved while it runs, as editors do: a file beside it, renamed over it.
cp green.hlsl data/fragment.hlsl.saving
mv data/fragment.hlsl.saving data/fragment.hlsl
wait_for_frame green.ppm 30 || {
  pnmtopng wine.ppm >"$root/build-windows/wine-green.png" 2>/dev/null || true
  show_log
  fail "the saved fragment shader did not show within 30 s (${difference:-no frame}: pixels off, mean difference); the frame is in build-windows/wine-green.png"
}
echo "wine: the fragment shader saved while it ran showed (${difference}: pixels off by more than 8, mean channel difference)"

# The textured cases, one after another, each as its material file saved over the one in use.
cp "$scratch/textured/data/"* data/
for case in "${texture_cases[@]}"; do
  read -r name t p m value <<<"$case"
  cp "case-$name/data/material.material" data/material.material.saving
  mv data/material.material.saving data/material.material
  wait_for_frame "case-$name.ppm" 30 "$t $p $m" || {
    pnmtopng wine.ppm >"$root/build-windows/wine-$name.png" 2>/dev/null || true
    show_log
    fail "the textured case $name is not capture's frame (${difference:-no frame}: pixels off by more than $t, mean difference; want at most $p% and below $m); the frame is in build-windows/wine-$name.png"
  }
  echo "wine: the textured case $name is capture's frame (${difference}: pixels off by more than $t, mean channel difference)"
done
! grep -qE "could not be loaded|have no sampler|textures" "$log" ||
  { show_log; fail "game.exe reported a texture while it drew the textured cases"; }

focus "$window"
xdotool key Escape
wait_for_window "$question" 30 || { show_log; fail "Escape did not bring up the \"$question\" box within 30 s"; }
focus "$found"
xdotool key Return
wait_for_exit 60 || { show_log; fail "the game did not end within 60 s of answering Yes"; }
[[ $status -eq 1 ]] || { show_log; fail "Escape and Yes ended the game under Wine with status $status, not 1"; }
echo "wine: Escape and Yes ended the game with status 1"
echo "wine: passed in $((SECONDS - started)) s"
