#!/usr/bin/env bash
# The cost of --warc on a capture: curl loads a site of MIB MiB (files of 1 MiB, half of
# them text, half random bytes that gzip cannot shrink) from nginx through the capture
# proxy, with and without an archive, alternately; the wall time from the first request
# until the capture has finished (every file stored, the archive closed) is printed with
# the ratio.
# ARCHIVE names the archive: ending in .gz, each record is a gzip member; else stored plain.
#   bash bench/proxy/warc_capture_cost.sh [BUILD_DIR] [MIB] [RUNS] [ARCHIVE]
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-build/release}
MIB=${2:-200}
RUNS=${3:-1}
ARCHIVE=${4:-out.warc.gz}
SITEGRAB=$ROOT/$BUILD/src/cli/sitegrab
WORK=$(mktemp -d /tmp/sg-warc-capture.XXXXXX)
chmod 755 "$WORK"
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$WORK/site/f" "$WORK/nginx/tmp"
python3 - "$WORK/site/f" "$MIB" <<'PY'
import os, sys
folder, mib = sys.argv[1], int(sys.argv[2])
text = (b"<p>" + b"lorem ipsum dolor sit amet " * 37 + b"</p>\n")
for i in range(mib):
    name = os.path.join(folder, f"{i}.{'html' if i % 2 == 0 else 'bin'}")
    with open(name, "wb") as f:
        f.write((text * (1048576 // len(text) + 1))[:1048576] if i % 2 == 0 else os.urandom(1048576))
PY
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $WORK/nginx/error.log warn;
pid $WORK/nginx/nginx.pid;
events { worker_connections 256; }
http {
  types { text/html html; }
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $WORK/nginx/tmp; proxy_temp_path $WORK/nginx/tmp; fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp; scgi_temp_path $WORK/nginx/tmp;
  server { listen 127.0.0.1:$PORT; root $WORK/site; }
}
CONF
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" 2>"$WORK/nginx/start.log" &
NGINX_PID=$!
for _ in $(seq 1 100); do curl -fsS -o /dev/null "http://127.0.0.1:$PORT/f/0.html" 2>/dev/null && break; sleep 0.1; done
export XDG_CONFIG_HOME=$WORK/config HOME=$WORK/home
mkdir -p "$HOME"
for i in $(seq 0 $((MIB - 1))); do
  if [ $((i % 2)) = 0 ]; then echo "url = \"http://127.0.0.1:$PORT/f/$i.html\""; else echo "url = \"http://127.0.0.1:$PORT/f/$i.bin\""; fi
  echo "output = \"/dev/null\""
done >"$WORK/urls.curl"
capture() {  # $1: name, rest: extra arguments; prints the seconds
  rm -rf "$WORK/$1" "$WORK/$1.in" "$WORK/$ARCHIVE"
  mkfifo "$WORK/$1.in"
  "$SITEGRAB" capture "http://127.0.0.1:$PORT/" --no-system-proxy --no-browser --proxy-port 0 --preview-port 0 \
    --save-folder "$WORK/$1" "${@:2}" <"$WORK/$1.in" >"$WORK/$1.out" 2>"$WORK/$1.log" &
  local pid=$! proxy start end
  exec 3>"$WORK/$1.in"
  for _ in $(seq 1 600); do grep -q '^capturing ' "$WORK/$1.out" && break; sleep 0.1; done
  proxy=$(sed -n 's|^proxy: \(http://[^/]*\)/$|\1|p' "$WORK/$1.out")
  start=$(date +%s.%N)
  curl -fsS --no-progress-meter --noproxy '' -x "$proxy" --parallel --parallel-max 4 -K "$WORK/urls.curl"
  exec 3>&-
  wait "$pid"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
for run in $(seq 1 "$RUNS"); do
  plain=$(capture plain)
  warc=$(capture warc --warc "$WORK/$ARCHIVE")
  echo "run $run: $MIB MiB captured: without --warc ${plain}s, with --warc ${warc}s (ratio $(echo "scale=2; $warc / $plain" | bc)), archive $ARCHIVE $(du -k "$WORK/$ARCHIVE" | cut -f1) KiB, copy $(du -sk "$WORK/warc" | cut -f1) KiB"
done
