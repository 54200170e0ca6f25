#!/usr/bin/env bash
# Load run: wrk -t2 -c50 -d10s on a 2 KB page and a 200 KB page against our preview
# server (the sitepreview program, release build), nginx and python3 -m http.server,
# all serving the same folder on 127.0.0.1, in one run. Prints one table.
#
#   bench/preview/run.sh            (needs the Debian packages wrk and nginx)
#   DURATION=5s bench/preview/run.sh
#
# Our server keeps connections open (the table in README.md is from when it closed each
# one, which wrk counted as read errors); the figures that matter are req/s, p99,
# time-outs and non-2xx replies.
set -euo pipefail

root_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root_dir/build/preview-rel}
duration=${DURATION:-10s}

for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y wrk nginx)" >&2; exit 1; }
done

if [ ! -x "$build/src/previewapp/sitepreview" ] || [ "${REBUILD:-1}" = 1 ]; then
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j2 --target sitepreview >/dev/null
fi

work=$(mktemp -d /tmp/sgbench.XXXXXX)
chmod 755 "$work"  # nginx workers run as an unprivileged user
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

site=$work/site
mkdir -p "$site" "$work/nginx"
python3 - "$site" <<'PY'
import sys
site = sys.argv[1]
def page(size):
    head = "<html>\r\n<head><title>bench</title></head>\r\n<body>\r\n"
    tail = "</body></html>\r\n"
    line = "<p>The quick brown fox jumps over the lazy dog, again and again.</p>\r\n"
    body = head
    while len(body) + len(line) + len(tail) <= size:
        body += line
    body += "x" * (size - len(body) - len(tail)) + tail
    return body
open(site + "/page2k.html", "w").write(page(2048))
open(site + "/page200k.html", "w").write(page(200 * 1024))
open(site + "/url.txt", "w").write("192.0.2.1")
PY
chmod -R a+rX "$site"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_port() {
  for _ in $(seq 1 100); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),1)" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "server on port $1 did not come up" >&2
  exit 1
}

# ours
ours_port=$(free_port)
(cd "$site" && exec "$build/src/previewapp/sitepreview" --headless --port "$ours_port" --root "$site") >"$work/ours.log" 2>&1 &
pids+=($!)
wait_port "$ours_port"

# nginx: 2 workers, keep-alive on (its default), no access log; a second server block
# closes every connection after its reply, as ours does, to show what a connection a
# request costs on this machine.
nginx_port=$(free_port)
nginx_close_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html html; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $site;
  }
  server {
    listen 127.0.0.1:$nginx_close_port;
    keepalive_timeout 0;
    root $site;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.log" &
pids+=($!)
wait_port "$nginx_port"
wait_port "$nginx_close_port"

# python
py_port=$(free_port)
python3 -m http.server "$py_port" --bind 127.0.0.1 --directory "$site" >"$work/python.log" 2>&1 &
pids+=($!)
wait_port "$py_port"

declare -A RPS
run() {  # name port page
  local out
  out=$(wrk -t2 -c50 -d"$duration" --latency "http://127.0.0.1:$2/$3" 2>&1)
  echo "$out" >"$work/wrk-$1-$3.txt"
  local rps p99 non2xx sockerr timeouts
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  timeouts=$(awk '/Socket errors:/ {gsub(",","",$NF); print $NF}' <<<"$out")
  sockerr=$(awk '/Socket errors:/ {sub(/.*Socket errors: /,""); print}' <<<"$out")
  RPS[$1/$3]=${rps:-0}
  printf '| %-11s | %-13s | %9s | %8s | %7s | %8s | %-42s |\n' "$1" "$3" "${rps:-?}" "${p99:-?}" "${non2xx:-0}" \
    "${timeouts:-0}" "${sockerr:-none}"
}

echo "wrk -t2 -c50 -d$duration --latency, 127.0.0.1, $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ)"
printf '| %-11s | %-13s | %9s | %8s | %7s | %8s | %-42s |\n' server page req/s p99 non-2xx timeouts "socket errors"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' ------------- --------------- ----------- ---------- --------- ---------- --------------------------------------------
for page in page2k.html page200k.html; do
  run ours "$ours_port" "$page"
  run nginx "$nginx_port" "$page"
  run nginx-close "$nginx_close_port" "$page"
  run python "$py_port" "$page"
done
echo
for page in page2k.html page200k.html; do
  echo "$page: ours / nginx $(echo "scale=2; ${RPS[ours/$page]} / ${RPS[nginx/$page]}" | bc)x," \
    "ours / nginx closing $(echo "scale=2; ${RPS[ours/$page]} / ${RPS[nginx-close/$page]}" | bc)x," \
    "ours / python $(echo "scale=2; ${RPS[ours/$page]} / ${RPS[python/$page]}" | bc)x (requests per second)"
done
