#!/usr/bin/env bash
# Crawl benchmark: generates a site, serves it with nginx on loopback and copies it with
# sitegrab and its peers, one after the other, in one run. Reports wall time, CPU time,
# peak RSS and the pages saved.
#
#   bench/crawler/run.sh [PAGES]        (default 2000)
#
# Needs nginx, wget, wget2, httrack and /usr/bin/time (package time); a missing peer is
# reported and skipped. Builds the release build in build/crawler-rel.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
PAGES=${1:-2000}
BUILD=${SG_CRAWL_BUILD:-build/crawler-rel}

if [ ! -x "$BUILD/src/cli/sitegrab" ] || [ -z "${SG_SKIP_BUILD:-}" ]; then
  cmake --preset release -B "$BUILD" >/dev/null
  cmake --build "$BUILD" -j2 --target sitegrab >/dev/null
fi
SITEGRAB=$ROOT/$BUILD/src/cli/sitegrab

WORK=$(mktemp -d /tmp/sg-crawl-bench.XXXXXX)
chmod 755 "$WORK"  # nginx workers run as an unprivileged user
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
if [ -n "${SG_KEEP_WORK:-}" ]; then trap - EXIT; echo "work folder: $WORK" >&2; fi

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
HOST=127.0.0.1:$PORT
python3 tools/sitegen/gen_site.py --out "$WORK/site" --pages "$PAGES" --host "$HOST" >/dev/null

mkdir -p "$WORK/nginx"
cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
error_log $WORK/nginx/error.log warn;
pid $WORK/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  types { text/html html htm php; text/css css; application/javascript js; image/png png; image/gif gif; }
  default_type application/octet-stream;
  access_log off;
  keepalive_timeout 30;
  client_body_temp_path $WORK/nginx/tmp;
  proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp;
  scgi_temp_path $WORK/nginx/tmp;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/site;
    index index.html;
  }
}
CONF
mkdir -p "$WORK/nginx/tmp"
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" 2>"$WORK/nginx/start.log" &
NGINX_PID=$!
for _ in $(seq 1 100); do
  curl -fsS -o /dev/null "http://$HOST/" 2>/dev/null && break
  sleep 0.1
done
curl -fsS -o /dev/null "http://$HOST/" || { echo "nginx did not come up"; cat "$WORK/nginx/start.log"; exit 1; }

# Pages saved: the numbered pages, index.html, and one file per query of list.php
# (sitegrab keeps the first query in list.php and the others as list.php_id=N).
count_pages() {
  local n
  n=$(find "$1" -type f \( -name 'page*.html' -o -name 'list*' \) ! -path '*/hts-cache/*' -printf '.\n' | wc -l)
  if ls "$1"/127.0.0.1?"$PORT"/index.html >/dev/null 2>&1; then n=$((n + 1)); fi
  echo "$n"
}

declare -a ROWS
run_tool() {
  local name=$1; shift
  local out=$WORK/out-$name
  mkdir -p "$out"
  if ! command -v "$1" >/dev/null 2>&1; then
    ROWS+=("| $name | not available | | | |")
    return
  fi
  ( cd "$out" && /usr/bin/time -v -o "$WORK/time-$name" "$@" >"$WORK/log-$name" 2>&1 ) || true
  local wall user sys rss pages
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$WORK/time-$name")
  user=$(awk -F': ' '/User time/ {print $2}' "$WORK/time-$name")
  sys=$(awk -F': ' '/System time/ {print $2}' "$WORK/time-$name")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2/1024}' "$WORK/time-$name")
  pages=$(count_pages "$out")
  ROWS+=("$(printf '| %s | %.2f | %.2f | %s | %s / %s |' "$name" "$wall" "$(echo "$user + $sys" | bc)" "$rss" "$pages" "$PAGES")")
}

URL="http://$HOST/"
run_tool sitegrab "$SITEGRAB" crawl "$URL" --threads 10 --delay-ms 0 --save-folder "$WORK/out-sitegrab"
run_tool wget2 wget2 --mirror -p --convert-links --robots=off --max-threads=10 --no-verbose "$URL"
run_tool wget wget --mirror -p --convert-links -e robots=off -nv "$URL"
run_tool httrack httrack "$URL" -O "$WORK/out-httrack" -q -c10 '-%!' -%c0 -A0 -s0

echo "Crawl of a generated site: $PAGES pages (query pages included), nginx on $HOST, $(nproc) cores"
echo
echo "| tool | wall s | CPU s (user+sys) | peak RSS MB | pages saved |"
echo "| --- | --- | --- | --- | --- |"
printf '%s\n' "${ROWS[@]}"
if grep -q 'seconds' "$WORK/log-sitegrab" 2>/dev/null; then
  echo
  echo "sitegrab summary: $(grep -E '^saved' "$WORK/log-sitegrab")"
  echo "sitegrab: $(grep -E '^all addresses handled' "$WORK/log-sitegrab") (the crawl ends as its workers finish)"
fi
