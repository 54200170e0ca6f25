#!/usr/bin/env bash
# The cost of --warc on a crawl: a generated site served by nginx (gzip on) is crawled
# with and without an archive, alternately, and the wall times and their ratio printed.
#   bash bench/crawler/warc_cost.sh [BUILD_DIR] [PAGES] [RUNS]
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-build/release}
PAGES=${2:-2000}
RUNS=${3:-1}
SITEGRAB=$ROOT/$BUILD/src/cli/sitegrab
WORK=$(mktemp -d /tmp/sg-warc-bench.XXXXXX)
chmod 755 "$WORK"
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$ROOT/tools/sitegen/gen_site.py" --out "$WORK/site" --pages "$PAGES" --host "127.0.0.1:$PORT" >/dev/null
mkdir -p "$WORK/nginx/tmp"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $WORK/nginx/error.log warn;
pid $WORK/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  types { text/html html htm php; text/css css; application/javascript js; image/png png; image/gif gif; }
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $WORK/nginx/tmp; proxy_temp_path $WORK/nginx/tmp; fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp; scgi_temp_path $WORK/nginx/tmp;
  gzip on; gzip_types text/css application/javascript;
  server { listen 127.0.0.1:$PORT; root $WORK/site; index index.html; }
}
CONF
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" 2>"$WORK/nginx/start.log" &
NGINX_PID=$!
for _ in $(seq 1 100); do curl -fsS -o /dev/null "http://127.0.0.1:$PORT/" 2>/dev/null && break; sleep 0.1; done
export XDG_CONFIG_HOME=$WORK/config
crawl() {  # $1: name, rest: extra arguments; prints the seconds
  rm -rf "$WORK/$1"
  local start end
  start=$(date +%s.%N)
  "$SITEGRAB" crawl "http://127.0.0.1:$PORT/" --threads 10 --save-folder "$WORK/$1" -q "${@:2}" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
for run in $(seq 1 "$RUNS"); do
  plain=$(crawl plain)
  warc=$(crawl warc --warc "$WORK/out.warc.gz")
  echo "run $run: $PAGES pages: without --warc ${plain}s, with --warc ${warc}s (ratio $(echo "scale=2; $warc / $plain" | bc)), archive $(du -k "$WORK/out.warc.gz" | cut -f1) KiB"
done
