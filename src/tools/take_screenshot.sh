#!/bin/sh
# Takes the game folder's screenshot.png: the real game in play, under Xvfb, with a peer.
#
#     src/tools/take_screenshot.sh [build/bin/Blimmer/Blimmer.app/Blimmer] [src/game/screenshot.png]
#
# Needs xvfb-run, xdotool and python3. The game runs windowed at 1280 by 720 in a private home
# folder, the pointer clicks it into play and steers the player through the discs; a second copy,
# off screen, sends to it as a peer, so its discs and player show as well. Then the screen is saved.
set -e
cd "$(dirname "$0")/../.."
GAME="$(realpath "${1:-build/bin/Blimmer/Blimmer.app/Blimmer}")"
OUT="$(realpath -m "${2:-src/game/screenshot.png}")"
if [ -z "$INSIDE_XVFB" ]; then
    INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x720x24" "$0" "$GAME" "$OUT"
fi

HOME_DIR="$(mktemp -d)"
trap 'kill $GAME_PID $PEER_PID 2>/dev/null; rm -rf "$HOME_DIR"' EXIT
export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/config" SDL_AUDIODRIVER=dummy

# The peer first, so that the game's window is the one on top.
"$GAME" -win -w 320 -h 180 -lp 17681 -sp 17680 >/dev/null 2>&1 &
PEER_PID=$!
sleep 3
PEER_WINDOW=$(xdotool search --onlyvisible --pid $PEER_PID | head -1)
xdotool mousemove --window "$PEER_WINDOW" 100 100 click 1
sleep 0.5

"$GAME" -win -w 1280 -h 720 -lp 17680 -sp 17681 >/dev/null 2>&1 &
GAME_PID=$!
sleep 3
WINDOW=$(xdotool search --onlyvisible --pid $GAME_PID | head -1)
xdotool windowmove "$WINDOW" 0 0
xdotool mousemove --window "$WINDOW" 640 360 click 1
# Round and round through the field, so that discs are hit and particles fly.
for step in $(seq 0 90); do
    x=$(python3 -c "import math; print(int(640 + 420 * math.cos($step * 0.21)))")
    y=$(python3 -c "import math; print(int(360 + 250 * math.sin($step * 0.33)))")
    xdotool mousemove --window "$WINDOW" "$x" "$y"
    sleep 0.05
done
python3 src/tools/grab_screen.py "$OUT" 1280 720
echo "Saved $OUT"
