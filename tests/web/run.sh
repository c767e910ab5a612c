#!/usr/bin/env bash
# Builds the site (scripts/web, which installs emscripten and chromium) and checks it in Debian's Chromium,
# then in all three engines (Chromium, Firefox ESR, WebKitGTK's MiniBrowser on Xvfb).
# Installs what the check needs and fails, never skips, when something is still missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/web --build-only

# npm for the test's own packages (Debian's, unless an npm is on the PATH already).
bash scripts/deps.sh webtest
for tool in emcc chromium firefox-esr WebKitWebDriver Xvfb node npm; do
  command -v "$tool" >/dev/null || { echo "browser tests cannot run: $tool is missing" >&2; exit 1; }
done

# playwright-core and puppeteer-core only (no browser download), as the lock file pins it; installed again when the lock
# file changes.
modules=tests/web/node_modules
if ! cmp -s tests/web/package-lock.json "$modules/.cards-lock"; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix tests/web --no-audit --no-fund --loglevel=error
  cp tests/web/package-lock.json "$modules/.cards-lock"
fi
node tests/web/cards_web_test.mjs "$PWD/build-web/site"
# The words of links and of the index form, passed whole and refused with their reason.
node tests/web/words_web_test.mjs "$PWD/build-web/site"
# The pages' own words in Russian and English.
node tests/web/language_web_test.mjs "$PWD/build-web/site"
# What screen readers get: the accessibility tree and axe-core.
node tests/web/reader_web_test.mjs "$PWD/build-web/site"
# The card maker; its preview is compared with the recorder's frames (the native build's cardrec, built
# here when missing).
[ -x build/bin/cardrec ] || { cmake --preset default >/dev/null && cmake --build --preset default --target cardrec; }
node tests/web/maker_web_test.mjs "$PWD/build-web/site" "$PWD/build/bin/cardrec" "$PWD/build-web/test-artifacts"
# The maker's video, made in the page and checked against cardrec's; on two cores, as its speed is quoted.
taskset -c 0,1 node tests/web/video_web_test.mjs "$PWD/build-web/site" "$PWD/build/bin/cardrec"
# Phone emulation; its screenshots are kept in build-web/test-artifacts/.
node tests/web/phone_web_test.mjs "$PWD/build-web/site" "$PWD/build-web/test-artifacts"
# The same visitor's checks in each engine; its screenshots go to build-web/test-artifacts/engines/.
node tests/web/engines_web_test.mjs "$PWD/build-web/site" "$PWD/build-web/test-artifacts/engines"
