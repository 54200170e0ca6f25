#!/usr/bin/env bash
# Capture mode end to end: a small site on a loopback web server on a port other than
# 80, with an image from another host on another port, `sitegrab capture` (no system
# proxy, no browser of its own), headless Chromium browsing three pages through the
# capture proxy, then the stored copy served by `sitegrab serve --offline` and by the
# sitepreview program that capture placed into the site folder, with the origins
# already gone. `sitegrab crawl` copies the same site into a second save folder, where
# its files lie exactly where capture put them, and that copy is served back too.
#   capture_serve_e2e.sh SITEGRAB SITEPREVIEW
set -u
SITEGRAB=$1
SITEPREVIEW=$2
for tool in chromium python3 curl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

T=$(mktemp -d /tmp/sg-e2e.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$T"/*.out "$T"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done
  exit 1
}
# Waits up to $3 seconds for pattern $2 in file $1.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The program's own folders (settings, registry, lock) live in the run's folder.
export XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run HOME=$T/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$T/site/sub" "$T/save"
chmod 700 "$XDG_RUNTIME_DIR"

# The origin: a free port on a loopback address of its own; the other host: another
# loopback address with a free port of its own. Both ports are part of the host text.
ADDR=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
ADDR2=127.$((RANDOM % 20 + 221)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
start_server() {  # $1: address, $2: folder, $3: log; sets LAST (its process) and LAST_PORT
  python3 -u -m http.server 0 --bind "$1" --directory "$2" >"$3" 2>&1 &
  LAST=$!
  PIDS+=("$LAST")
  wait_for "$3" "Serving HTTP" 10 || return 1
  LAST_PORT=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$3" | head -n 1)
}
write_site() {
  cat >"$T/site/index.html" <<HTML
<!DOCTYPE html>
<html><head><title>e2e home</title>
<meta charset="utf-8">
<link rel="stylesheet" href="http://$HOSTPORT/style.css">
</head><body><p>MARK-HOME</p><img src="http://$OTHER/logo.png">
<a href="http://$HOSTPORT/sub/page2.html">two</a>
<a href="http://$HOSTPORT/sub/page3.html">three</a>
</body></html>
HTML
  cat >"$T/site/sub/page2.html" <<HTML
<!DOCTYPE html>
<html><head><title>e2e two</title>
</head>
<body><p>MARK-TWO</p><a href="http://$HOSTPORT/index.html">home</a></body></html>
HTML
  cat >"$T/site/sub/page3.html" <<HTML
<!DOCTYPE html>
<html><head><title>e2e three</title>
</head>
<body><p>MARK-THREE</p><a href="http://$HOSTPORT/sub/page2.html">two</a></body></html>
HTML
  printf 'body { color: #333; }\n' >"$T/site/style.css"
}
mkdir -p "$T/other"
printf 'GIF89a-the-other-host' >"$T/other/logo.png"
start_server "$ADDR" "$T/site" "$T/origin.log" || fail "the origin web server did not start"
ORIGIN=$LAST
PORT=$LAST_PORT
start_server "$ADDR2" "$T/other" "$T/other.log" || fail "the other host's web server did not start"
OTHER_SERVER=$LAST
PORT2=$LAST_PORT
HOSTPORT=$ADDR:$PORT
OTHER=$ADDR2:$PORT2
OTHER_FOLDER=${ADDR2}_$PORT2
write_site
curl -s -o /dev/null --noproxy '*' "http://$HOSTPORT/index.html" || fail "the origin does not answer"
echo "origin: http://$HOSTPORT/, other host: http://$OTHER/"

# Capture; its standard input stays open until we close fd 3. In the build tree the two
# programs lie in different folders, so capture is told where sitepreview is.
mkfifo "$T/capture.in"
SITEGRAB_SITEPREVIEW=$SITEPREVIEW "$SITEGRAB" capture "http://$HOSTPORT/index.html" --no-system-proxy --no-browser --proxy-port 0 \
  --preview-port 0 --save-folder "$T/save" <"$T/capture.in" >"$T/capture.out" 2>"$T/capture.log" &
CAPTURE=$!
PIDS+=("$CAPTURE")
exec 3>"$T/capture.in"
wait_for "$T/capture.out" "^capturing" 60 || fail "capture did not start"
PROXY_PORT=$(sed -n 's|^proxy: http://127.0.0.1:\([0-9]*\)/$|\1|p' "$T/capture.out")
SITE_FOLDER=$(sed -n 's|^site folder: ||p' "$T/capture.out")
[ -n "$PROXY_PORT" ] && [ -d "$SITE_FOLDER" ] || fail "no proxy port or site folder in the capture output"

# serve takes no instance lock: it runs beside the capture.
"$SITEGRAB" serve --offline --port 0 --save-folder "$T/save" "http://$HOSTPORT/" >"$T/second.out" 2>"$T/second.log" &
SERVE=$!
PIDS+=("$SERVE")
wait_for "$T/second.out" "^preview: " 30 || fail "serve did not start beside the capture"
grep -q "已经打开过了" "$T/second.log" && fail "serve said that a copy is open already"
kill "$SERVE"
# A second capture is turned away before it opens anything, asks the first to come
# forward, and says with its status that it did not do what it was asked.
timeout 60 "$SITEGRAB" capture "http://$HOSTPORT/" --no-system-proxy --no-browser --proxy-port 0 --preview-port 0 \
  --save-folder "$T/save" </dev/null >"$T/second-capture.out" 2>"$T/second-capture.log"
rc=$?
[ $rc -eq 1 ] || fail "a refused second capture ended with status $rc, not 1"
grep -q "澄岚整站下载器已经打开过了。" "$T/second-capture.log" || fail "the second capture did not say that one is open already"
wait_for "$T/capture.log" "asked this one to come forward" 30 || fail "the first copy was not asked to come forward"

# The browser: three pages through the proxy (loopback too, hence the bypass rule).
n=0
for page in index.html sub/page2.html sub/page3.html; do
  n=$((n + 1))
  timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$T/chrome$n" \
    --proxy-server="http://127.0.0.1:$PROXY_PORT" --proxy-bypass-list='<-loopback>' \
    --dump-dom "http://$HOSTPORT/$page" >"$T/dom$n.html" 2>>"$T/chromium.log"
  grep -q MARK- "$T/dom$n.html" || fail "chromium did not load $page through the proxy"
done

# The site's own pages lie in the site folder's root, its port notwithstanding; the
# other host's image in that host's folder, port included.
for ((i = 0; i < 300; i++)); do
  [ -f "$SITE_FOLDER/sub/page3.html" ] && break
  sleep 0.1
done
STORE=$SITE_FOLDER
[ "$(cat "$SITE_FOLDER/$OTHER_FOLDER/logo.png" 2>/dev/null)" = "GIF89a-the-other-host" ] ||
  fail "the other host's image is not in its folder $OTHER_FOLDER"
for page in index.html sub/page2.html sub/page3.html; do
  [ -f "$STORE/$page" ] || fail "$page was not stored"
  # Absolute links became root-relative below the three lines kept as they were.
  tail -n +4 "$STORE/$page" | grep -q "http://$HOSTPORT" && fail "$page still has absolute links"
done
grep -q 'href="/sub/page2.html"' "$STORE/index.html" || fail "index.html links were not rewritten"
grep -q "src=\"/$OTHER/logo.png\"" "$STORE/index.html" || fail "the other host's link was not made root-relative"
[ "$(cat "$SITE_FOLDER/url.txt")" = "$HOSTPORT" ] && [ "$(stat -c %s "$SITE_FOLDER/url.txt")" = "${#HOSTPORT}" ] ||
  fail "url.txt does not hold the site host exactly"
[ -x "$SITE_FOLDER/sitepreview" ] || fail "sitepreview was not placed into the site folder"
cmp -s "$SITE_FOLDER/sitepreview" "$SITEPREVIEW" || fail "the sitepreview in the site folder differs"

# End of input finishes the capture.
exec 3>&-
wait "$CAPTURE"
rc=$?
[ $rc -eq 0 ] || fail "capture ended with status $rc"
grep -q "^finished: " "$T/capture.out" || fail "capture did not finish"
requests=$(sed -n 's/^finished: \([0-9]*\) requests/\1/p' "$T/capture.out")
[ "${requests:-0}" -ge 3 ] || fail "the proxy counted ${requests:-0} requests"

# A capture with an archive, ended the moment its one large answer arrived: the archive
# still gets that exchange whole (the connection thread hands it over before the capture
# ends, and the archive closes after it), and the capture ends cleanly.
head -c $((48 << 20)) /dev/zero | tr '\0' 'a' >"$T/site/large.txt"
mkfifo "$T/archived.in"
"$SITEGRAB" capture "http://$HOSTPORT/" --no-system-proxy --no-browser --proxy-port 0 --preview-port 0 \
  --save-folder "$T/archived" --warc "$T/archived.warc" <"$T/archived.in" >"$T/archived.out" 2>"$T/archived.log" &
ARCHIVED=$!
PIDS+=("$ARCHIVED")
exec 4>"$T/archived.in"
wait_for "$T/archived.out" "^capturing" 60 || fail "the archived capture did not start"
APORT=$(sed -n 's|^proxy: http://127.0.0.1:\([0-9]*\)/$|\1|p' "$T/archived.out")
curl_rc=0
curl -fsS -o /dev/null --noproxy "" -x "http://127.0.0.1:$APORT" "http://$HOSTPORT/large.txt" || curl_rc=$?
exec 4>&-
[ $curl_rc -eq 0 ] || fail "the large answer did not come through (curl status $curl_rc)"
rc=0
wait "$ARCHIVED" || rc=$?
[ $rc -eq 0 ] || fail "the archived capture ended with status $rc: $(head -c 2000 "$T/archived.log")"
grep -q "^archive: 1 exchanges in 1 file(s)$" "$T/archived.out" || fail "the archive lost the last exchange: $(cat "$T/archived.out")"
[ "$(stat -c %s "$T/archived.warc")" -gt $((48 << 20)) ] || fail "the archive does not hold the large answer"

# The crawl of the same site puts its pages where capture put them.
timeout 300 "$SITEGRAB" crawl "http://$HOSTPORT/index.html" --save-folder "$T/crawl" --delay-ms 0 \
  >"$T/crawl.out" 2>"$T/crawl.log" || fail "the crawl failed"
CRAWL_FOLDER=$T/crawl/${ADDR}_$PORT
# A program that cannot be found is said in one line; the copy is made all the same.
SITEGRAB_SITEPREVIEW=$T/nowhere/sitepreview timeout 300 "$SITEGRAB" crawl "http://$HOSTPORT/index.html" \
  --save-folder "$T/crawl-bare" --delay-ms 0 >"$T/crawl-bare.out" 2>"$T/crawl-bare.log" ||
  fail "a crawl without the sitepreview program failed"
[ "$(grep -c "sitepreview program was not found" "$T/crawl-bare.log")" = 1 ] ||
  fail "a crawl without the sitepreview program did not say so in one line"
[ -f "$T/crawl-bare/${ADDR}_$PORT/url.txt" ] && [ ! -e "$T/crawl-bare/${ADDR}_$PORT/sitepreview" ] ||
  fail "the crawl without the program left no url.txt, or a sitepreview"
for page in index.html sub/page2.html sub/page3.html style.css; do
  [ -f "$CRAWL_FOLDER/$page" ] || fail "the crawl did not store $page in the site folder's root"
done
[ -z "$(find "$CRAWL_FOLDER" -mindepth 1 -maxdepth 1 -type d -name "$ADDR*")" ] ||
  fail "the crawl filed pages under a host folder"

# From here on the origins are gone: whatever answers comes from the store.
kill "$ORIGIN" "$OTHER_SERVER"
wait "$ORIGIN" "$OTHER_SERVER" 2>/dev/null

check_pages() {  # $1: base address, $2: what serves, $3: "other" when the other host's image is in the copy
  local page body
  for page in index.html sub/page2.html sub/page3.html; do
    body=$(curl -s --noproxy '*' --max-time 30 -w '\n%{http_code}' "$1$page")
    [ "${body##*$'\n'}" = 200 ] || fail "$2 did not answer $page with 200"
    grep -q MARK- <<<"$body" || fail "$2 answered $page without its content"
    grep -q "http://$HOSTPORT" <<<"$(tail -n +4 <<<"$body")" && fail "$2 answered $page with absolute links"
  done
  body=$(curl -s --noproxy '*' --max-time 30 "$1index.html")
  grep -q 'href="/sub/page3.html"' <<<"$body" || fail "$2 answered index.html without its rewritten links"
  if [ "${3:-}" = other ]; then
    body=$(curl -s --noproxy '*' --max-time 30 -w '\n%{http_code}' "$1$OTHER/logo.png")
    [ "$body" = $'GIF89a-the-other-host\n200' ] || fail "$2 did not serve the other host's image from its folder"
  fi
}
serve_copy() {  # $1: save folder, $2: "other" when the other host's image is in the copy
  "$SITEGRAB" serve --offline --port 0 --save-folder "$1" "http://$HOSTPORT/" >"$T/serve.out" 2>"$T/serve.log" &
  SERVE=$!
  PIDS+=("$SERVE")
  wait_for "$T/serve.out" "^preview: " 60 || fail "serve did not start"
  SERVE_BASE=$(sed -n 's|^preview: ||p' "$T/serve.out")
  check_pages "$SERVE_BASE" "sitegrab serve --offline ($1)" "${2:-}"
  kill -TERM "$SERVE"
  wait "$SERVE"
  rc=$?
  [ $rc -eq 0 ] || fail "serve ended with status $rc"
}
sitepreview_copy() {  # $1: site folder, $2: "other" when the other host's image is in the copy
  (cd "$1" && exec ./sitepreview --headless --port 0) >"$T/sitepreview.out" 2>"$T/sitepreview.log" &
  SP=$!
  PIDS+=("$SP")
  wait_for "$T/sitepreview.out" "^http://" 60 || fail "sitepreview did not start"
  SP_BASE=$(head -n 1 "$T/sitepreview.out")
  check_pages "$SP_BASE" "sitepreview ($1)" "${2:-}"
  kill -TERM "$SP"
  wait "$SP"
}

serve_copy "$T/save" other
sitepreview_copy "$SITE_FOLDER" other
# The crawl's copy carries what capture's does. The crawl ran without
# SITEGRAB_SITEPREVIEW: sitegrab found the program in the build tree by itself.
[ "$(cat "$CRAWL_FOLDER/url.txt")" = "$HOSTPORT" ] || fail "the crawl left no url.txt with the site host"
cmp -s "$CRAWL_FOLDER/sitepreview" "$SITEPREVIEW" || fail "the crawl did not place the sitepreview program"
[ -x "$CRAWL_FOLDER/sitepreview" ] || fail "the crawl's sitepreview cannot be run"
serve_copy "$T/crawl"
sitepreview_copy "$CRAWL_FOLDER"

echo "PASS: captured $requests requests and crawled http://$HOSTPORT/; served by sitegrab serve and sitepreview; an archived capture ended at once keeps its last exchange"
