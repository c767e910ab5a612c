#!/usr/bin/env bash
# Builds the card pages (scripts/web) and checks them in Debian's Chromium. Skips only when the browser
# toolchain is truly missing: scripts/deps.sh installs emscripten and chromium, so CI has them.
set -euo pipefail
cd "$(dirname "$0")/../.."
for tool in emcc chromium node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "browser tests skipped: $tool is not installed"
    exit 0
  fi
done
bash scripts/web --build-only
# playwright-core only (no browser download); the lock file pins it.
[ -d tests/web/node_modules/playwright-core ] ||
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix tests/web --no-audit --no-fund --loglevel=error
node tests/web/cards_web_test.mjs "$PWD/build-web"
