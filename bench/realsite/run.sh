#!/usr/bin/env bash
# Real sites that nobody on this project wrote, copied side by side with wget:
#  1. a generated HTML documentation site from a Debian package (default: cmake-doc),
#     served by nginx on loopback, crawled with no depth limit by `sitegrab crawl` and by
#     `wget --mirror -p --convert-links -E`; our copy is then served by
#     `sitegrab serve --offline`, checked link by link (tools/linkcheck/linkcheck.py) and
#     five of its pages are loaded in headless Chromium (tools/linkcheck/browse.mjs);
#  2. a PHP wiki whose pages are query addresses (Debian's dokuwiki) on nginx and php-fpm
#     with Debian's stock php.ini: captured through the proxy by headless Chromium and
#     crawled; the crawled copy is then put on the same php-fpm and asked for its stored
#     queries, which must each come back as their own page, with no script text.
#
#   bench/realsite/run.sh [doc|wiki|all]
#
# Needs: nginx, php-fpm, dokuwiki, cmake-doc, wget, chromium, node with playwright-core
# (installed into tools/linkcheck/node_modules on first use).
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
WHAT=${1:-all}
BUILD=${SG_REAL_BUILD:-build/release}
if [ -z "${SG_SKIP_BUILD:-}" ]; then
  cmake --preset release -B "$BUILD" >/dev/null && cmake --build "$BUILD" -j2 --target sitegrab >/dev/null || exit 1
fi
SITEGRAB=$ROOT/$BUILD/src/cli/sitegrab
DOC_ROOT=${SG_DOC_ROOT:-/usr/share/doc/cmake-doc/html}
WIKI_ROOT=/usr/share/dokuwiki

WORK=$(mktemp -d /tmp/sg-real.XXXXXX)
chmod 755 "$WORK"
export XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run HOME=$WORK/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$WORK/tmp"
chmod 700 "$XDG_RUNTIME_DIR"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  [ -f "$WORK/php-fpm.pid" ] && kill "$(cat "$WORK/php-fpm.pid")" 2>/dev/null
  wait 2>/dev/null
  [ -z "${SG_KEEP_WORK:-}" ] && rm -rf "$WORK"
}
trap cleanup EXIT
[ -n "${SG_KEEP_WORK:-}" ] && echo "work folder: $WORK"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_http() { for _ in $(seq 1 100); do curl -fsS -o /dev/null "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
files_of() { find "$1" -type f ! -path '*/hts-cache/*' | wc -l; }
bytes_of() { du -sb "$1" | cut -f1; }
seconds() { awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$1"; }

# nginx serving $2 on port $1; PHP through php-fpm on port $3 when given.
start_nginx() {
  local port=$1 root=$2 fpm=${3:-} name=nginx-$1 php=""
  if [ -n "$fpm" ]; then
    php="location ~ /(data|conf|bin|inc|vendor)/ { deny all; }
    location ~ \.php\$ { include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name; fastcgi_pass 127.0.0.1:$fpm; }"
  fi
  mkdir -p "$WORK/$name"
  cat >"$WORK/$name/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $WORK/$name/error.log warn;
pid $WORK/$name/nginx.pid;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log $WORK/$name/access.log;
  client_body_temp_path $WORK/tmp; proxy_temp_path $WORK/tmp; fastcgi_temp_path $WORK/tmp;
  uwsgi_temp_path $WORK/tmp; scgi_temp_path $WORK/tmp;
  server { listen 127.0.0.1:$port; root $root; index index.html doku.php index.php; $php }
}
CONF
  nginx -p "$WORK/$name" -c "$WORK/$name/nginx.conf" 2>"$WORK/$name/start.log" &
  PIDS+=($!)
  wait_http "http://127.0.0.1:$port/" || { echo "nginx on $port did not come up"; cat "$WORK/$name/start.log"; exit 1; }
}

start_fpm() {
  cat >"$WORK/php-fpm.conf" <<CONF
[global]
pid = $WORK/php-fpm.pid
error_log = $WORK/php-fpm.log
daemonize = yes
[site]
user = www-data
group = www-data
listen = 127.0.0.1:$1
pm = static
pm.max_children = 4
CONF
  local fpm
  fpm=$(ls /usr/sbin/php-fpm* | head -1)
  local ini
  ini=$(ls /etc/php/*/fpm/php.ini | head -1)
  "$fpm" -y "$WORK/php-fpm.conf" -c "$ini" || exit 1
}

# playwright-core drives Debian's chromium; it is installed beside the script on first use.
PW_DIR=$ROOT/tools/linkcheck
if [ ! -d "$PW_DIR/node_modules/playwright-core" ]; then
  (cd "$PW_DIR" && npm install --no-save --no-package-lock playwright-core@1 >/dev/null 2>&1)
fi
browse() { node "$PW_DIR/browse.mjs" "$@"; }

run_doc() {
  local port sport
  port=$(free_port)
  start_nginx "$port" "$DOC_ROOT"
  local url=http://127.0.0.1:$port/
  echo "== documentation site $DOC_ROOT ($(find -L "$DOC_ROOT" -type f | wc -l) files) on $url"
  mkdir -p "$WORK/sg-doc" "$WORK/wget-doc"
  /usr/bin/time -v -o "$WORK/time-sg-doc" timeout "${SG_CRAWL_TIMEOUT:-600}" "$SITEGRAB" crawl "$url" --threads 10 --depth 0 --delay-ms 0 \
    --save-folder "$WORK/sg-doc" >"$WORK/log-sg-doc" 2>&1
  echo "sitegrab crawl: exit $?, $(seconds "$WORK/time-sg-doc") s, $(files_of "$WORK/sg-doc") files, $(bytes_of "$WORK/sg-doc") bytes"
  echo "  origin requests: $(wc -l <"$WORK/nginx-$port/access.log")"
  : >"$WORK/nginx-$port/access.log"
  (cd "$WORK/wget-doc" && /usr/bin/time -v -o "$WORK/time-wget-doc" wget --mirror -p --convert-links -E -q \
    -e robots=off "$url" >/dev/null 2>&1)
  echo "wget --mirror:  $(seconds "$WORK/time-wget-doc") s, $(files_of "$WORK/wget-doc") files, $(bytes_of "$WORK/wget-doc") bytes"
  echo "  origin requests: $(wc -l <"$WORK/nginx-$port/access.log")"
  echo "  sitegrab folders named \"_..\": $(find "$WORK/sg-doc" -name '_..*' | wc -l)"

  sport=$(free_port)
  "$SITEGRAB" serve --offline --port "$sport" --save-folder "$WORK/sg-doc" "$url" >"$WORK/serve-doc.log" 2>&1 &
  local serve=$!
  PIDS+=($serve)
  wait_http "http://127.0.0.1:$sport/index.html" || { echo "serve did not come up"; cat "$WORK/serve-doc.log"; }
  local site
  site=$(ls -d "$WORK/sg-doc"/*/ | head -1)
  python3 "$ROOT/tools/linkcheck/linkcheck.py" "$site" "http://127.0.0.1:$sport" "http://127.0.0.1:$port"
  browse "http://127.0.0.1:$sport/" "http://127.0.0.1:$sport/manual/cmake.1.html" \
    "http://127.0.0.1:$sport/command/add_executable.html" "http://127.0.0.1:$sport/genindex.html" \
    "http://127.0.0.1:$sport/guide/tutorial/index.html"
  kill $serve; wait $serve 2>/dev/null  # one sitegrab at a time: capture comes next
}

run_wiki() {
  local fpm port url
  fpm=$(free_port)
  start_fpm "$fpm"
  port=$(free_port)
  start_nginx "$port" "$WIKI_ROOT" "$fpm"
  url=http://127.0.0.1:$port/
  echo "== PHP wiki $WIKI_ROOT on $url"
  mkdir -p "$WORK/sg-wiki" "$WORK/wget-wiki" "$WORK/cap-wiki"
  /usr/bin/time -v -o "$WORK/time-sg-wiki" timeout "${SG_CRAWL_TIMEOUT:-600}" "$SITEGRAB" crawl "$url" --threads 10 --depth 0 \
    --delay-ms 0 --save-folder "$WORK/sg-wiki" >"$WORK/log-sg-wiki" 2>&1
  echo "sitegrab crawl: exit $?, $(seconds "$WORK/time-sg-wiki") s, $(files_of "$WORK/sg-wiki") files, $(bytes_of "$WORK/sg-wiki") bytes"
  (cd "$WORK/wget-wiki" && /usr/bin/time -v -o "$WORK/time-wget-wiki" timeout 600 wget --mirror -p --convert-links \
    -E -q -e robots=off "$url" >/dev/null 2>&1)
  echo "wget --mirror:  $(seconds "$WORK/time-wget-wiki") s, $(files_of "$WORK/wget-wiki") files, $(bytes_of "$WORK/wget-wiki") bytes"

  # Capture: headless Chromium browses five pages through the proxy.
  local pport vport
  pport=$(free_port); vport=$(free_port)
  # capture ends at the end of its input: a pipe held open until the browsing is done
  mkfifo "$WORK/capture.in"
  "$SITEGRAB" capture --no-system-proxy --no-browser --proxy-port "$pport" --preview-port "$vport" \
    --save-folder "$WORK/cap-wiki" "$url" <"$WORK/capture.in" >"$WORK/capture-wiki.log" 2>&1 &
  local cap=$!
  PIDS+=($cap)
  exec 3>"$WORK/capture.in"
  sleep 2
  local pages=("doku.php?id=start" "doku.php?id=wiki:syntax" "doku.php?id=wiki:welcome"
               "doku.php?id=playground:playground" "doku.php?id=wiki:dokuwiki")
  local urls=()
  for p in "${pages[@]}"; do urls+=("$url$p"); done
  echo "capture through the proxy:"
  browse --proxy "http://127.0.0.1:$pport" "${urls[@]}"
  exec 3>&-
  wait $cap
  echo "  captured files: $(files_of "$WORK/cap-wiki")"

  # The captured copy offline: the same five pages through `sitegrab serve --offline`.
  local sport
  sport=$(free_port)
  "$SITEGRAB" serve --offline --port "$sport" --save-folder "$WORK/cap-wiki" "$url" >"$WORK/serve-wiki.log" 2>&1 &
  local serve=$!
  PIDS+=($serve)
  wait_http "http://127.0.0.1:$sport/doku.php?id=start"
  urls=()
  for p in "${pages[@]}"; do urls+=("http://127.0.0.1:$sport/$p"); done
  echo "captured copy offline (sitegrab serve --offline):"
  browse "${urls[@]}"
  kill $serve; wait $serve 2>/dev/null

  # Each copy on the same php-fpm: every stored query answers with its own page.
  local copy
  for copy in sg-wiki cap-wiki; do
    local site cport ok=0
    site=$(ls -d "$WORK/$copy"/*/ | head -1)
    chmod -R a+rX "$WORK/$copy"
    cport=$(free_port)
    start_nginx "$cport" "$site" "$fpm"
    for p in "${pages[@]}"; do
      local want got
      want=$(curl -s "$url$p" | grep -o '<title>[^<]*</title>')
      got=$(curl -s "http://127.0.0.1:$cport/$p")
      if [ "$(grep -o '<title>[^<]*</title>' <<<"$got")" = "$want" ] && ! grep -q 'QUERY_STRING' <<<"$got"; then
        ok=$((ok + 1))
      else
        echo "  $copy on php-fpm: $p gave $(grep -o '<title>[^<]*</title>' <<<"$got" | head -1) (want $want)"
        head -c 300 <<<"$got" | sed 's/^/    /'
        echo
      fi
    done
    echo "$copy on php-fpm: $ok of ${#pages[@]} stored queries answered with their own page, no script text"
  done
}

case $WHAT in
  doc) run_doc ;;
  wiki) run_wiki ;;
  *) run_doc; run_wiki ;;
esac
