#!/usr/bin/env bash
# Chinese names in both encodings, end to end: the fixture site (a UTF-8 half whose
# pages say <meta charset="utf-8">, a GBK half whose header says charset=gbk) is crawled
# and captured through headless Chromium. The origin logs each request target as it
# arrives: every one is ASCII, and the crawl asks for exactly what the browser asks for
# (the path escaped from UTF-8, the GBK page's query escaped in GBK, its character
# references too). An international host name, pinned to the origin by a resolver
# override, is crawled into a folder of its readable name. Every page, image
# and query variant is stored under its readable name, and both copies are served back
# by `sitegrab serve --offline` (the captured one also by its sitepreview) with no broken link.
#   script_site_e2e.sh SITEGRAB SITEPREVIEW SOURCE_DIR
set -u
SITEGRAB=$1
SITEPREVIEW=$2
SRC=$3
FIXTURE=$SRC/tests/e2e/fixtures
source "$(dirname "$0")/e2e_common.sh" sg-script chromium python3 curl

export XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run HOME=$T/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"

ADDR=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
python3 -u "$FIXTURE/script_origin.py" "$FIXTURE/script_site" "$ADDR" "$T/origin-requests.txt" >"$T/origin.out" 2>"$T/origin.log" &
PIDS+=("$!")
wait_for "$T/origin.out" "^port " 10 || fail "the origin did not start"
ORIGIN=http://$ADDR:$(sed -n 's/^port //p' "$T/origin.out")
FOLDER_NAME=${ADDR}_${ORIGIN##*:}

# The readable names both copies must hold.
NAMES=(index.html utf8/首页.html "utf8/中文页.html" "utf8/a b.html" utf8/图片.png "utf8/查询.php_词=中文&n=1"
  gbk/首页.html gbk/中文页.html gbk/图片.png "gbk/查询.php_词=中文&n=1" "gbk/查询.php_词=中文&n=2")
check_names() {  # $1: site folder, $2: which copy
  local name
  for name in "${NAMES[@]}"; do [ -f "$1/$name" ] || fail "the $2 did not store $name"; done
  find "$1" -name '*%*' | grep -q . && fail "the $2 stored escaped names: $(find "$1" -name '*%*')"
  return 0
}
# The targets below the two halves that the origin saw since line $1 of its log, sorted.
targets_since() {
  tail -n +"$1" "$T/origin-requests.txt" | grep -E '^/(utf8|gbk)/' | grep -v '/frames.html$' | sort -u
}

timeout 300 "$SITEGRAB" crawl "$ORIGIN/" --save-folder "$T/crawl" --delay-ms 0 >"$T/crawl.out" 2>"$T/crawl.log" ||
  fail "the crawl failed"
CRAWL_SITE=$T/crawl/$FOLDER_NAME
check_names "$CRAWL_SITE" crawl
grep -q '\\x' "$T/origin-requests.txt" && fail "a request target held raw bytes: $(grep '\\x' "$T/origin-requests.txt")"
CRAWLED=$(targets_since 1)
grep -qx '/gbk/%E6%9F%A5%E8%AF%A2.php?%B4%CA=%D6%D0%CE%C4&n=1' <<<"$CRAWLED" || fail "the GBK query was not sent in GBK"
grep -qx '/utf8/%E6%9F%A5%E8%AF%A2.php?%E8%AF%8D=%E4%B8%AD%E6%96%87&n=1' <<<"$CRAWLED" ||
  fail "the UTF-8 query was not sent in UTF-8"
grep -qx '/gbk/%E6%9F%A5%E8%AF%A2.php?%B4%CA=%D6%D0%CE%C4&n=2' <<<"$CRAWLED" ||
  fail "character references in the GBK query were not sent in GBK"

# An international host name pinned to the origin's address: the crawl sends its xn--
# form as the Host header, and the copy's folder has the readable name.
PORT=${ORIGIN##*:}
IDN_WIRE=xn--fiq228c.xn--0zwm56d
SITEGRAB_TEST_RESOLVE="$IDN_WIRE:$PORT:$ADDR" timeout 300 "$SITEGRAB" crawl "http://中文.测试:$PORT/" \
  --save-folder "$T/idn" --delay-ms 0 >"$T/idn.out" 2>"$T/idn.log" || fail "the crawl of the international host failed"
check_names "$T/idn/中文.测试_$PORT" "crawl of the international host"
grep -v -x -e "$IDN_WIRE:$PORT" -e "$ADDR:$PORT" "$T/origin-requests.txt.hosts" | grep -q . &&
  fail "a Host header was neither the address nor the xn-- name: $(sort -u "$T/origin-requests.txt.hosts")"
grep -qx "$IDN_WIRE:$PORT" "$T/origin-requests.txt.hosts" || fail "no request named the international host"

# The capture: Chromium loads a page that frames both halves (and their query pages).
LINES=$(($(wc -l <"$T/origin-requests.txt") + 1))
mkfifo "$T/capture.in"
SITEGRAB_SITEPREVIEW=$SITEPREVIEW "$SITEGRAB" capture "$ORIGIN/" --no-system-proxy --no-browser --proxy-port 0 \
  --preview-port 0 --save-folder "$T/capture" <"$T/capture.in" >"$T/capture.out" 2>"$T/capture.log" &
CAPTURE=$!
PIDS+=("$CAPTURE")
exec 3>"$T/capture.in"
wait_for "$T/capture.out" "^capturing" 60 || fail "capture did not start"
PROXY_PORT=$(sed -n 's|^proxy: http://127.0.0.1:\([0-9]*\)/$|\1|p' "$T/capture.out")
timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$T/chrome" \
  --proxy-server="http://127.0.0.1:$PROXY_PORT" --proxy-bypass-list='<-loopback>' \
  --dump-dom "$ORIGIN/frames.html" >"$T/dom.html" 2>>"$T/chromium.log"
CAPTURE_SITE=$T/capture/$FOLDER_NAME
for ((i = 0; i < 300; i++)); do
  [ -f "$CAPTURE_SITE/gbk/查询.php_词=中文&n=1" ] && [ -f "$CAPTURE_SITE/utf8/查询.php_词=中文&n=1" ] && break
  sleep 0.1
done
exec 3>&-
wait "$CAPTURE" || fail "capture ended with status $?"
check_names "$CAPTURE_SITE" capture
grep -q '\\x' "$T/origin-requests.txt" && fail "a request target held raw bytes"
BROWSED=$(targets_since "$LINES")
[ "$CRAWLED" = "$BROWSED" ] || fail "the crawl asked for"$'\n'"$CRAWLED"$'\n'"where Chromium asked for"$'\n'"$BROWSED"

# Both copies served back offline; the origin stays up so that linkcheck can tell a
# broken link from a page the site does not have.
serve_copy() {  # $1: save folder, $2: site folder, $3: which copy, $4: "sitepreview" to serve with it
  local serve base page body
  if [ "${4:-}" = sitepreview ]; then
    (cd "$2" && exec ./sitepreview --headless --port 0) >"$T/serve.out" 2>"$T/serve.log" &
    serve=$!
    PIDS+=("$serve")
    wait_for "$T/serve.out" "^http://" 60 || fail "sitepreview did not start in the $3"
    base=$(head -n 1 "$T/serve.out")
  else
    "$SITEGRAB" serve --offline --port 0 --save-folder "$1" "$ORIGIN/" >"$T/serve.out" 2>"$T/serve.log" &
    serve=$!
    PIDS+=("$serve")
    wait_for "$T/serve.out" "^preview: " 60 || fail "serve did not start for the $3"
    base=$(sed -n 's|^preview: ||p' "$T/serve.out")
  fi
  base=${base%/}
  for page in utf8/%E4%B8%AD%E6%96%87%E9%A1%B5.html:MARK-UTF8-PAGE utf8/a%20b.html:MARK-UTF8-SPACE \
    'utf8/%E6%9F%A5%E8%AF%A2.php?%E8%AF%8D=%E4%B8%AD%E6%96%87&n=1:MARK-UTF8-QUERY' \
    gbk/%E4%B8%AD%E6%96%87%E9%A1%B5.html:MARK-GBK-PAGE 'gbk/%E6%9F%A5%E8%AF%A2.php?%B4%CA=%D6%D0%CE%C4&n=1:MARK-GBK-QUERY'; do
    body=$(curl -s --noproxy '*' --max-time 30 "$base/${page%:*}")
    grep -q "${page##*:}" <<<"$body" || fail "serve did not answer ${page%:*} from the $3"
  done
  python3 "$SRC/tools/linkcheck/linkcheck.py" "$2" "$base" "$ORIGIN" >"$T/linkcheck.out" 2>&1
  grep -q '^broken .*: 0 (' "$T/linkcheck.out" || fail "broken links in the $3: $(cat "$T/linkcheck.out")"
  kill -TERM "$serve"
  wait "$serve"
}
serve_copy "$T/crawl" "$CRAWL_SITE" crawl
serve_copy "$T/capture" "$CAPTURE_SITE" capture
serve_copy "$T/capture" "$CAPTURE_SITE" "capture (sitepreview)" sitepreview

echo "PASS: $(wc -l <<<"$CRAWLED") targets below the two halves, the same from the crawl and from Chromium; both copies readable and served"
