#!/usr/bin/env bash
# Web archives end to end, against a generated site served by nginx with gzip on (so
# pages and sheets come chunked and compressed, images plain with a length):
#  - a crawl with --warc writes an archive that another reader (the warcio library)
#    reads whole, giving back the exact bytes of every file of the origin;
#  - `sitegrab import` of that archive makes the same files as the crawl did;
#  - a capture with --warc, through which curl loads pages, sheets and images, writes
#    an archive that warcio reads whole with the origin's bytes too, over HTTP and, with
#    --https, from inside the proxy's TLS bridge (the same site over nginx's TLS);
#  - `sitegrab import` of wget's --warc-file archive of the site makes a copy that
#    `sitegrab serve --offline` shows with no broken link.
# Without nginx, wget or node with warcio ($WARCIO_DIR, the folder holding
# node_modules/warcio) the run is skipped (77).
#   warc_e2e.sh SITEGRAB SOURCE_DIR
set -u
SITEGRAB=$1
SRC=$2
WARCIO_DIR=${WARCIO_DIR:-/tmp/warcio}
source "$(dirname "$0")/e2e_common.sh" sg-warc nginx wget node python3 curl openssl
[ -d "$WARCIO_DIR/node_modules/warcio" ] || { echo "SKIP: no warcio in $WARCIO_DIR/node_modules"; exit 77; }
chmod 755 "$T"  # nginx workers may run as another user
export XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$HOME"

PORT=$(free_port)
SPORT=$(free_port)
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$T/tls.key" -out "$T/tls.pem" -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 2>"$T/openssl.log" || fail "openssl could not make the origin's certificate"
ORIGIN=http://127.0.0.1:$PORT
FOLDER_NAME=127.0.0.1_$PORT
python3 "$SRC/tools/sitegen/gen_site.py" --out "$T/site" --pages 40 --host "127.0.0.1:$PORT" >/dev/null
mkdir -p "$T/nginx/tmp"
cat >"$T/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $T/nginx/error.log warn;
pid $T/nginx/nginx.pid;
events { worker_connections 64; }
http {
  types { text/html html htm php; text/css css; application/javascript js; image/png png; image/gif gif; }
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $T/nginx/tmp; proxy_temp_path $T/nginx/tmp; fastcgi_temp_path $T/nginx/tmp;
  uwsgi_temp_path $T/nginx/tmp; scgi_temp_path $T/nginx/tmp;
  gzip on; gzip_min_length 0; gzip_types text/css application/javascript;
  server { listen 127.0.0.1:$PORT; root $T/site; index index.html; }
  server {
    listen 127.0.0.1:$SPORT ssl; ssl_certificate $T/tls.pem; ssl_certificate_key $T/tls.key;
    root $T/site; index index.html;
  }
}
CONF
nginx -p "$T/nginx" -c "$T/nginx/nginx.conf" 2>"$T/nginx.log" &
PIDS+=("$!")
for _ in $(seq 1 100); do curl -fsS -o /dev/null "$ORIGIN/" 2>/dev/null && break; sleep 0.1; done
curl -fsS -o /dev/null "$ORIGIN/" || fail "nginx did not come up"
curl -fsS -H 'Accept-Encoding: gzip' -D - -o /dev/null "$ORIGIN/" | grep -qi '^transfer-encoding: chunked' ||
  fail "the origin does not send chunked pages; the run would not test them"

# One worker: a page's query variants are stored in the order their answers came, so
# the dispatch lines at the head of list.php come in the archive's order.
"$SITEGRAB" crawl "$ORIGIN/" --threads 1 --save-folder "$T/crawl" --warc "$T/crawl.warc.gz" -q >"$T/crawl.out" 2>"$T/crawl.log" ||
  fail "crawl with --warc ended with status $?"
node "$WARCIO_DIR/node_modules/warcio/dist/cli.js" index "$T/crawl.warc.gz" >"$T/index.out" 2>"$T/index.log" ||
  fail "warcio index could not read the crawl's archive"
grep -q '"warc-type":"warcinfo"' "$T/index.out" || fail "no warcinfo record"
[ "$(grep -c '"warc-type":"request"' "$T/index.out")" = "$(grep -c '"warc-type":"response"' "$T/index.out")" ] ||
  fail "requests and responses do not pair up"
node "$SRC/tests/e2e/warc_payloads.mjs" "$WARCIO_DIR" "$T/crawl.warc.gz" "$T/site" >"$T/payloads.out" 2>"$T/payloads.log" ||
  fail "warcio does not give back the origin's bytes"

"$SITEGRAB" import "$T/crawl.warc.gz" --save-folder "$T/import" >"$T/import.out" 2>"$T/import.log" ||
  fail "import of our archive ended with status $?"
diff -r -x sitegrab-log.txt -x .sitegrab "$T/crawl/$FOLDER_NAME" "$T/import/$FOLDER_NAME" >"$T/diff.out" ||
  fail "the import of the crawl's archive differs from the crawl"

# Captures: the proxy on a free port, curl as the browser, the end of input ends it.
capture_check() {  # $1: name, $2: origin, rest: capture options
  local name=$1 origin=$2 proxy ca path loaded=0
  shift 2
  mkfifo "$T/$name.in"
  "$SITEGRAB" capture "$origin/" --no-system-proxy --no-browser --proxy-port 0 --preview-port 0 \
    --save-folder "$T/$name" --warc "$T/$name.warc.gz" "$@" <"$T/$name.in" >"$T/$name.out" 2>"$T/$name.log" &
  local pid=$!
  PIDS+=("$pid")
  exec 3>"$T/$name.in"
  wait_for "$T/$name.out" "^capturing " 60 || fail "$name did not start"
  proxy=$(sed -n 's|^proxy: \(http://[^/]*\)/$|\1|p' "$T/$name.out")
  ca=$(sed -n 's|^https: recorded; the browser must trust ||p' "$T/$name.out")
  for path in / /static/site.css /static/app.js $(cd "$T/site" && find img sec0 -type f | sort | head -n 6); do
    curl -fsS --compressed --noproxy '' -x "$proxy" ${ca:+--cacert "$ca"} -o /dev/null "$origin/${path#/}" ||
      fail "the proxy did not relay $path in the $name"
    loaded=$((loaded + 1))
  done
  exec 3>&-
  wait "$pid" || fail "$name ended with status $?"
  grep -q "^archive: $loaded exchanges" "$T/$name.out" || fail "the $name did not archive $loaded exchanges"
  node "$SRC/tests/e2e/warc_payloads.mjs" "$WARCIO_DIR" "$T/$name.warc.gz" "$T/site" >"$T/$name-payloads.out" \
    2>"$T/$name-payloads.log" || fail "warcio does not give back the origin's bytes from the $name's archive"
}
capture_check capture "$ORIGIN"
capture_check https-capture "https://127.0.0.1:$SPORT" --https --upstream-ca "$T/tls.pem" --tunnel-ports "$SPORT"
grep -q '"warc-target-uri":"https://' <(node "$WARCIO_DIR/node_modules/warcio/dist/cli.js" index "$T/https-capture.warc.gz") ||
  fail "the HTTPS capture's archive names no https address"

(cd "$T" && wget -q -r -l inf -p -P "$T/wget" --warc-file="$T/wget" "$ORIGIN/") || fail "wget failed"
"$SITEGRAB" import "$T/wget.warc.gz" --save-folder "$T/wimport" >"$T/wimport.out" 2>"$T/wimport.log" ||
  fail "import of wget's archive ended with status $?"
[ -x "$T/wimport/$FOLDER_NAME/sitepreview" ] && [ -f "$T/wimport/$FOLDER_NAME/url.txt" ] ||
  fail "the imported copy has no sitepreview or url.txt"
"$SITEGRAB" serve --offline --port 0 --save-folder "$T/wimport" "$ORIGIN/" >"$T/serve.out" 2>"$T/serve.log" &
PIDS+=("$!")
wait_for "$T/serve.out" "^preview: " 60 || fail "serve did not start"
BASE=$(sed -n 's|^preview: ||p' "$T/serve.out")
python3 "$SRC/tools/linkcheck/linkcheck.py" "$T/wimport/$FOLDER_NAME" "${BASE%/}" "$ORIGIN" >"$T/linkcheck.out" 2>&1
grep -q '^broken .*: 0 (' "$T/linkcheck.out" || fail "broken links in the import of wget's archive: $(cat "$T/linkcheck.out")"

echo "PASS: crawl: $(cat "$T/payloads.out"); capture: $(cat "$T/capture-payloads.out"); HTTPS capture: $(cat "$T/https-capture-payloads.out"); our import equals the crawl; wget's archive imported: $(tail -n 1 "$T/linkcheck.out")"
