#!/usr/bin/env bash
# Layering: only backends/ may touch SDL, emscripten, Windows or POSIX headers, and the platform layer
# and the cards reach time, sleep, randomness and input only through the platform. The backends run the
# platform on their hosts and know no card: none includes a card's unit, the catalogue or the lines checker.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
status=0
portable=(platform card1 card2 cards)
dirs=()
for d in "${portable[@]}"; do [ -d "$d" ] && dirs+=("$d"); done

os_headers='#[[:space:]]*include[[:space:]]*[<"](SDL|SDL2/|emscripten|windows\.h|ddraw\.h|unistd\.h|sys/|signal\.h|pthread\.h|time\.h|ctime|chrono|thread|X11/)'
if hits=$(grep -rnE "$os_headers" "${dirs[@]}" --include='*.h' --include='*.cpp' --include='*.inl'); then
  echo "OS or backend headers outside backends/:"; echo "$hits"; status=1
fi
# Calls that would bypass the platform's clock, sleep, randomness or process control.
calls='(^|[^A-Za-z0-9_:.>])(std::)?(rand|srand|time|clock|getenv|system|exit|abort|usleep|nanosleep|fopen|printf)[[:space:]]*\('
if hits=$(grep -rnE "$calls" card1 card2 --include='*.h' --include='*.cpp' 2>/dev/null); then
  echo "Direct OS calls in the cards:"; echo "$hits"; status=1
fi
card_headers='#[[:space:]]*include[[:space:]]*[<"](card1/|card2/|cards/|catalogue\.h|greeting_lines\.h|Unit1\.h|PenScript\.h)'
if hits=$(grep -rnE "$card_headers" backends --include='*.h' --include='*.cpp' --include='*.inl'); then
  echo "Card code included by a backend:"; echo "$hits"; status=1
fi
[ $status -eq 0 ] && echo "layering clean: ${dirs[*]}"
exit $status
