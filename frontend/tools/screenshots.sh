#!/usr/bin/env bash
# Builds the look-only harness and takes a 600 x 400 screenshot of each scene
# with headless Chromium (Debian's chromium package) into shots/.
# Usage: tools/screenshots.sh [scene...]
set -euo pipefail
cd "$(dirname "$0")/.."
scenes=("$@")
((${#scenes[@]})) || scenes=(empty card two offline charging detail banner settings countdown)
browser=$(command -v chromium || command -v chromium-browser || true)
[[ -n $browser ]] || { echo "chromium not installed (apt-get install chromium)" >&2; exit 1; }

npx vite build --config harness/vite.config.js --logLevel error
mkdir -p shots
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory harness-dist >/dev/null 2>&1 &
server=$!
trap 'kill "$server"' EXIT
sleep 0.5
for scene in "${scenes[@]}"; do
  "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
    --window-size=600,400 --virtual-time-budget=3000 --screenshot="shots/$scene.png" \
    "http://127.0.0.1:$port/?scene=$scene" >/dev/null 2>&1
  echo "shots/$scene.png"
done
