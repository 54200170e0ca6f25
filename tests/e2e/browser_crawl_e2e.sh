#!/usr/bin/env bash
# A site built by script, crawled with --browser and without. The fixture's page fetches
# a JSON menu and a markdown text and makes links from them, loads a picture only when
# it is scrolled to, and moves to a history route of its own (/app/welcome, answered by
# the app's page). The browser crawl stores every file the scripts fetched and follows
# the links they made; the plain crawl gets the shell page and its script only. No
# browser process outlives sitegrab: after the crawl, after SIGINT, after SIGKILL. The
# same site served over HTTPS (under a test authority the crawl is told to trust for
# origins) is recorded as well, with the browser trusting the recording proxy in its own
# profile only.
#   browser_crawl_e2e.sh SITEGRAB SOURCE_DIR
set -u
SITEGRAB=$1
SRC=$2
FIXTURE=$SRC/tests/e2e/fixtures
for tool in chromium python3 pgrep openssl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

T=$(mktemp -d /tmp/sg-browser.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  local left
  left=$(browsers)
  [ -n "$left" ] && kill -9 $left 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$T"/*.out; do [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done
  exit 1
}
# The browser's profile lies below TMPDIR, so its processes are told from any other
# chromium on the machine by their command line.
export TMPDIR=$T/tmp XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$TMPDIR" "$HOME"
browsers() { pgrep -f -- "--user-data-dir=$T/" | tr '\n' ' '; }
no_browser_within() {  # seconds, what happened
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    [ -z "$(browsers)" ] && return 0
    sleep 0.1
  done
  fail "browser processes left $2: $(browsers)"
}

python3 -u "$FIXTURE/browser_origin.py" "$FIXTURE/browser_site" >"$T/origin.out" 2>&1 &
PIDS+=("$!")
for ((i = 0; i < 100; i++)); do grep -q '^port ' "$T/origin.out" && break; sleep 0.1; done
PORT=$(sed -n 's/^port //p' "$T/origin.out")
[ -n "$PORT" ] || fail "the origin did not start"
SITE=http://127.0.0.1:$PORT

# Files each crawl must (or, for the plain one, cannot) have: what the scripts fetched
# (menu.json, intro.md), the picture loaded on scroll, the pages linked only from the
# fetched data (page2.html from the menu, guide.html from the markdown), and the app's
# own history route.
SCRIPT_MADE=(data/menu.json docs/intro.md img/lazy.png page2.html docs/guide.html app/welcome/index.html
  app/settings/index.html)

"$SITEGRAB" crawl "$SITE/" --browser --browser-snapshot --threads 2 --save-folder "$T/with" >"$T/with.out" 2>&1 ||
  fail "the browser crawl failed ($?)"
COPY=$T/with/127.0.0.1_$PORT
for f in index.html app.js "${SCRIPT_MADE[@]}"; do
  [ -f "$COPY/$f" ] || fail "the browser crawl did not store $f"
done
cmp -s "$COPY/index.html" "$FIXTURE/browser_site/index.html" || fail "the stored page is not the page as served"
grep -q 'href="/page2.html"' "$COPY/index.html.rendered" || fail "the rendered page lacks the menu's links"
[ -f "$COPY/sitegrab-browser.txt" ] || fail "the copy does not say it was made with a browser"
# The log names each page shown with the size of its body.
for f in index.html page2.html; do
  size=$(wc -c <"$FIXTURE/browser_site/$f")
  grep -qP "\t200\t$size\t$SITE/${f%index.html}\t" "$COPY/sitegrab-log.txt" || fail "the log lacks $f with its $size bytes"
done
no_browser_within 15 "after the crawl"
[ -z "$(ls -A "$TMPDIR" | grep sitegrab-browser)" ] || fail "the temporary profile was left: $(ls "$TMPDIR")"

"$SITEGRAB" crawl "$SITE/" --threads 2 --save-folder "$T/plain" >"$T/plain.out" 2>&1
PLAIN=$T/plain/127.0.0.1_$PORT
[ -f "$PLAIN/index.html" ] && [ -f "$PLAIN/app.js" ] || fail "the plain crawl missed the shell page or its script"
missed=()
for f in "${SCRIPT_MADE[@]}"; do [ -f "$PLAIN/$f" ] || missed+=("$f"); done
[ ${#missed[@]} -eq ${#SCRIPT_MADE[@]} ] || fail "the plain crawl found script-made files: fixture broken?"
echo "the plain crawl misses: ${missed[*]}"

# Over HTTPS: the test authority, and the origin's certificate for its loopback address.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=e2e test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  -keyout "$T/testca.key" -out "$T/testca.pem" >"$T/openssl.log" 2>&1 || fail "no test authority"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" -keyout "$T/origin.key" \
  -out "$T/origin.csr" >>"$T/openssl.log" 2>&1 || fail "no origin key"
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$T/origin.ext"
openssl x509 -req -in "$T/origin.csr" -CA "$T/testca.pem" -CAkey "$T/testca.key" -CAcreateserial -days 2 \
  -extfile "$T/origin.ext" -out "$T/origin.pem" >>"$T/openssl.log" 2>&1 || fail "no origin certificate"
python3 -u "$FIXTURE/browser_origin.py" "$FIXTURE/browser_site" "$T/origin.pem" "$T/origin.key" >"$T/tls-origin.out" 2>&1 &
PIDS+=("$!")
for ((i = 0; i < 100; i++)); do grep -q '^port ' "$T/tls-origin.out" && break; sleep 0.1; done
TLS_PORT=$(sed -n 's/^port //p' "$T/tls-origin.out")
[ -n "$TLS_PORT" ] || fail "the HTTPS origin did not start"
"$SITEGRAB" crawl "https://127.0.0.1:$TLS_PORT/" --browser --upstream-ca "$T/testca.pem" --threads 2 \
  --save-folder "$T/tls" >"$T/tls.out" 2>&1 || fail "the HTTPS browser crawl failed ($?)"
TLS_COPY=$T/tls/127.0.0.1_$TLS_PORT
for f in index.html app.js "${SCRIPT_MADE[@]}"; do
  [ -f "$TLS_COPY/$f" ] || fail "the HTTPS browser crawl did not store $f"
done
cmp -s "$TLS_COPY/data/menu.json" "$FIXTURE/browser_site/data/menu.json" || fail "the menu stored over HTTPS differs"
[ "$(cat "$TLS_COPY/url-scheme.txt" 2>/dev/null)" = https ] || fail "the HTTPS copy does not say it is one"
# The trust was the browser's profile's alone, and the crawl's authority left nothing behind.
[ ! -e "$HOME/.pki" ] || fail "the user's certificate database was touched"
[ ! -e "$XDG_CONFIG_HOME/sitegrab/ca" ] || fail "the crawl made the settings' authority"
[ -z "$(ls -A "$TMPDIR")" ] || fail "temporary files were left: $(ls "$TMPDIR")"
no_browser_within 15 "after the HTTPS crawl"

# A page whose script never gives the browser back is closed and named as a failure,
# and the crawl ends.
"$SITEGRAB" crawl "$SITE/hang.html" --browser --save-folder "$T/hang" >"$T/hang.out" 2>&1
status=$?
[ "$status" -eq 4 ] || fail "a page that hangs ended the crawl with $status, not 4 (time-out)"
grep -q "hang.html.*did not answer" "$T/hang/127.0.0.1_$PORT/sitegrab-log.txt" || fail "the hung page's reason is not logged"
no_browser_within 15 "after a page hung"

# A page whose network never goes quiet keeps the browser busy while sitegrab is stopped.
for sig in INT KILL; do
  "$SITEGRAB" crawl "$SITE/slow.html" --browser --save-folder "$T/$sig" >"$T/$sig.out" 2>&1 &
  pid=$!
  PIDS+=("$pid")
  for ((i = 0; i < 200; i++)); do [ -n "$(browsers)" ] && break; sleep 0.1; done
  [ -n "$(browsers)" ] || fail "no browser was started for the $sig run"
  sleep 1
  kill -"$sig" "$pid"
  wait "$pid" 2>/dev/null
  no_browser_within 15 "after SIG$sig of sitegrab"
done
echo "PASS"
