#!/usr/bin/env bash
# HTTPS in capture mode end to end: a small site on a loopback HTTPS server whose
# certificate comes from a test authority made here, `sitegrab capture --https` (no
# system proxy, no browser of its own) trusting that authority for origins, `sitegrab ca
# install` putting the program's own authority into a fresh NSS database in a temporary
# HOME, and headless Chromium with a fresh profile browsing three pages (style sheet,
# script and image included) through the proxy. The copy is then served by `sitegrab
# serve --offline` and by sitepreview, with the origin gone and the links rewritten.
#   https_capture_e2e.sh SITEGRAB SITEPREVIEW
set -u
SITEGRAB=$1
SITEPREVIEW=$2
for tool in chromium python3 curl openssl certutil; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

T=$(mktemp -d /tmp/sg-https-e2e.XXXXXX)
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
wait_for() {  # $1 file, $2 pattern, $3 seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

export XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run HOME=$T/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$T/site/sub" "$T/save"
chmod 700 "$XDG_RUNTIME_DIR"

# The test authority and the origin's certificate for its loopback address.
ADDR=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=e2e test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  -keyout "$T/testca.key" -out "$T/testca.pem" >"$T/openssl.log" 2>&1 || fail "no test authority"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$ADDR" -keyout "$T/origin.key" \
  -out "$T/origin.csr" >>"$T/openssl.log" 2>&1 || fail "no origin key"
printf 'subjectAltName=IP:%s\nextendedKeyUsage=serverAuth\n' "$ADDR" >"$T/origin.ext"
openssl x509 -req -in "$T/origin.csr" -CA "$T/testca.pem" -CAkey "$T/testca.key" -CAcreateserial -days 2 \
  -extfile "$T/origin.ext" -out "$T/origin.pem" >>"$T/openssl.log" 2>&1 || fail "no origin certificate"

cat >"$T/origin.py" <<'PY'
import http.server, ssl, sys
addr, folder, cert, key = sys.argv[1:5]
class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def __init__(self, *a, **k):
        super().__init__(*a, directory=folder, **k)
httpd = http.server.ThreadingHTTPServer((addr, 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
print("Serving HTTPS on port %d" % httpd.server_address[1], flush=True)
httpd.serve_forever()
PY
python3 -u "$T/origin.py" "$ADDR" "$T/site" "$T/origin.pem" "$T/origin.key" >"$T/origin.log" 2>&1 &
ORIGIN=$!
PIDS+=("$ORIGIN")
wait_for "$T/origin.log" "Serving HTTPS" 10 || fail "the HTTPS origin did not start"
PORT=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$T/origin.log" | head -n 1)
HOSTPORT=$ADDR:$PORT

# Links as an HTTPS site writes them: absolute https ones and scheme-relative ones.
cat >"$T/site/index.html" <<HTML
<!DOCTYPE html>
<html><head><title>e2e home</title>
<meta charset="utf-8">
<link rel="stylesheet" href="https://$HOSTPORT/style.css">
<script src="//$HOSTPORT/app.js"></script>
</head><body><p>MARK-HOME</p><img src="https://$HOSTPORT/logo.png">
<a href="https://$HOSTPORT/sub/page2.html">two</a>
<a href="//$HOSTPORT/sub/page3.html">three</a>
</body></html>
HTML
cat >"$T/site/sub/page2.html" <<HTML
<!DOCTYPE html>
<html><head><title>e2e two</title>
</head>
<body><p>MARK-TWO</p><a href="https://$HOSTPORT/index.html">home</a></body></html>
HTML
cat >"$T/site/sub/page3.html" <<HTML
<!DOCTYPE html>
<html><head><title>e2e three</title>
</head>
<body><p>MARK-THREE</p><a href="https://$HOSTPORT/sub/page2.html">two</a></body></html>
HTML
printf 'body { color: #333; }\n' >"$T/site/style.css"
printf 'document.title += " js";\n' >"$T/site/app.js"
printf 'GIF89a-https-logo' >"$T/site/logo.png"
curl -s -o /dev/null --noproxy '*' --cacert "$T/testca.pem" "https://$HOSTPORT/index.html" ||
  fail "the origin does not answer over https"
echo "origin: https://$HOSTPORT/"

# The program's authority, trusted in the temporary HOME's NSS database by the user's action.
CA=$("$SITEGRAB" ca path) || fail "sitegrab ca path failed"
[ "$(stat -c %a "$(dirname "$CA")/sitegrab-ca-key.pem")" = 600 ] || fail "the authority's key is readable by others"
"$SITEGRAB" ca install >"$T/ca.out" 2>&1 || fail "sitegrab ca install failed: $(cat "$T/ca.out")"
certutil -L -d "sql:$HOME/.pki/nssdb" | grep -q "sitegrab local CA" || fail "the authority is not in the NSS database"

mkfifo "$T/capture.in"
SITEGRAB_SITEPREVIEW=$SITEPREVIEW "$SITEGRAB" capture "https://$HOSTPORT/index.html" --https \
  --upstream-ca "$T/testca.pem" --tunnel-ports "$PORT" --no-system-proxy --no-browser --proxy-port 0 \
  --preview-port 0 --save-folder "$T/save" <"$T/capture.in" >"$T/capture.out" 2>"$T/capture.log" &
CAPTURE=$!
PIDS+=("$CAPTURE")
exec 3>"$T/capture.in"
wait_for "$T/capture.out" "^capturing" 60 || fail "capture did not start"
PROXY_PORT=$(sed -n 's|^proxy: http://127.0.0.1:\([0-9]*\)/$|\1|p' "$T/capture.out")
SITE_FOLDER=$(sed -n 's|^site folder: ||p' "$T/capture.out")
[ -n "$PROXY_PORT" ] && [ -d "$SITE_FOLDER" ] || fail "no proxy port or site folder in the capture output"

n=0
for page in index.html sub/page2.html sub/page3.html; do
  n=$((n + 1))
  timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$T/chrome$n" \
    --proxy-server="http://127.0.0.1:$PROXY_PORT" --proxy-bypass-list='<-loopback>' \
    --virtual-time-budget=3000 --dump-dom "https://$HOSTPORT/$page" >"$T/dom$n.html" 2>>"$T/chromium.log"
  grep -q MARK- "$T/dom$n.html" || fail "chromium did not load https://$HOSTPORT/$page through the proxy"
done
grep -q "e2e home js" "$T/dom1.html" || fail "the page's script did not run through the proxy"

for ((i = 0; i < 300; i++)); do
  [ -f "$SITE_FOLDER/sub/page3.html" ] && [ -f "$SITE_FOLDER/logo.png" ] && break
  sleep 0.1
done
for f in index.html sub/page2.html sub/page3.html style.css app.js logo.png; do
  [ -f "$SITE_FOLDER/$f" ] || fail "$f was not stored"
done
cmp -s "$SITE_FOLDER/logo.png" "$T/site/logo.png" || fail "the stored image differs from the origin's"
cmp -s "$SITE_FOLDER/app.js" "$T/site/app.js" || fail "the stored script differs from the origin's"
for page in index.html sub/page2.html sub/page3.html; do
  tail -n +4 "$SITE_FOLDER/$page" | grep -q "//$HOSTPORT" && fail "$page still has absolute links"
done
grep -q 'src="/app.js"' "$SITE_FOLDER/index.html" || fail "the scheme-relative script link was not rewritten"
grep -q 'href="/sub/page2.html"' "$SITE_FOLDER/index.html" || fail "the https link was not rewritten"
[ "$(cat "$SITE_FOLDER/url.txt")" = "$HOSTPORT" ] || fail "url.txt does not hold the site host"
[ "$(cat "$SITE_FOLDER/url-scheme.txt")" = https ] || fail "the site's scheme was not kept"

exec 3>&-
wait "$CAPTURE"
rc=$?
[ $rc -eq 0 ] || fail "capture ended with status $rc"
requests=$(sed -n 's/^finished: \([0-9]*\) requests/\1/p' "$T/capture.out")
[ "${requests:-0}" -ge 6 ] || fail "the proxy counted ${requests:-0} requests"

kill "$ORIGIN"
wait "$ORIGIN" 2>/dev/null

check_pages() {  # $1 base address, $2 what serves
  local page body
  for page in index.html sub/page2.html sub/page3.html app.js logo.png; do
    body=$(curl -s --noproxy '*' --max-time 30 -w '\n%{http_code}' "$1$page")
    [ "${body##*$'\n'}" = 200 ] || fail "$2 did not answer $page with 200"
    grep -q "//$HOSTPORT" <<<"$(tail -n +4 <<<"$body")" && fail "$2 answered $page with absolute links"
  done
  body=$(curl -s --noproxy '*' --max-time 30 "$1index.html")
  grep -q MARK-HOME <<<"$body" && grep -q 'href="/sub/page2.html"' <<<"$body" ||
    fail "$2 answered index.html without its rewritten links"
}
"$SITEGRAB" serve --offline --port 0 --save-folder "$T/save" "https://$HOSTPORT/" >"$T/serve.out" 2>"$T/serve.log" &
SERVE=$!
PIDS+=("$SERVE")
wait_for "$T/serve.out" "^preview: " 60 || fail "serve did not start"
check_pages "$(sed -n 's|^preview: ||p' "$T/serve.out")" "sitegrab serve --offline"
kill -TERM "$SERVE"
wait "$SERVE" || fail "serve ended with an error"

(cd "$SITE_FOLDER" && exec ./sitepreview --headless --port 0) >"$T/sitepreview.out" 2>"$T/sitepreview.log" &
SP=$!
PIDS+=("$SP")
wait_for "$T/sitepreview.out" "^http://" 60 || fail "sitepreview did not start"
check_pages "$(head -n 1 "$T/sitepreview.out")" "sitepreview"
kill -TERM "$SP"
wait "$SP"

"$SITEGRAB" ca remove >"$T/ca.out" 2>&1 || fail "sitegrab ca remove failed"
certutil -L -d "sql:$HOME/.pki/nssdb" | grep -q "sitegrab local CA" && fail "the authority is still trusted"
echo "PASS: captured $requests requests of https://$HOSTPORT/ through Chromium; served by sitegrab serve and sitepreview"
