#!/usr/bin/env bash
# The preview servers with kept-open connections beside nginx: `sitegrab serve
# --offline` and the sitepreview program, release build, against nginx (2 workers,
# keep-alive, no access log), all serving the same pages on 127.0.0.1.
#
# - wrk -t2 -c50 --latency (keep-alive) on a 3.8 KB and a 205 KB page: requests per
#   second and p99, in ROUNDS interleaved rounds (each round runs the three servers in
#   turn, the order rotating), then the medians and the ratio to nginx taken round by
#   round; the server's own CPU time per request (which the machine's load does not
#   change as much). Socket errors show whether connections really stayed open.
# - Memory while a 1 GiB file (sparse) is fetched whole with curl: each server's
#   resident memory before and its peak during the transfer (nginx: master and workers).
# The load average is printed before and after; the machine may be shared.
#
#   bench/speed_preview.sh                       (needs the Debian packages wrk, nginx, curl)
#   ROUNDS=5 DURATION=10s bench/speed_preview.sh
#   SG_SKIP_BUILD=1 BUILD_DIR=build/release bench/speed_preview.sh
set -euo pipefail

root_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root_dir/build/release}
case $build in /*) ;; *) build=$root_dir/$build ;; esac
duration=${DURATION:-10s}
rounds=${ROUNDS:-3}

for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y wrk nginx curl)" >&2; exit 1; }
done
if [ "${SG_SKIP_BUILD:-0}" != 1 ]; then
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j2 --target sitegrab sitepreview >/dev/null
fi
sitegrab=$build/src/cli/sitegrab
sitepreview=$build/src/previewapp/sitepreview

work=$(mktemp -d /tmp/sgpreview.XXXXXX)
chmod 755 "$work"  # nginx workers run as an unprivileged user
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One site folder, served by all three: sitegrab finds it as the copy of bench.example
# below its save folder, sitepreview and nginx are given it as their root.
site=$work/save/bench.example
mkdir -p "$site" "$work/nginx" "$work/config"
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
    return body + "x" * (size - len(body) - len(tail)) + tail
open(site + "/page3k8.html", "w").write(page(3890))
open(site + "/page205k.html", "w").write(page(205 * 1024))
open(site + "/url.txt", "w").write("bench.example")
PY
truncate -s 1G "$site/huge.bin"
chmod -R a+rX "$work/save"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 100); do
    if python3 -c "import socket; socket.create_connection(('127.0.0.1',$1),1)" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "server on port $1 did not come up" >&2
  exit 1
}

declare -A PORT PIDS
# sitegrab serve --offline: the copy is served as stored, nothing is fetched.
PORT[sitegrab]=$(free_port)
XDG_CONFIG_HOME=$work/config HOME=$work "$sitegrab" serve --offline --save-folder "$work/save" \
  --port "${PORT[sitegrab]}" bench.example >"$work/sitegrab.log" 2>&1 &
pids+=($!)
PIDS[sitegrab]=$!
# sitepreview: url.txt in its working folder, the folder as its root.
PORT[sitepreview]=$(free_port)
(cd "$site" && exec "$sitepreview" --headless --port "${PORT[sitepreview]}" --root "$site") >"$work/sitepreview.log" 2>&1 &
pids+=($!)
PIDS[sitepreview]=$!
# nginx: 2 workers, keep-alive (its default), no access log.
PORT[nginx]=$(free_port)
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
  types { text/html html; application/octet-stream bin; }
  server {
    listen 127.0.0.1:${PORT[nginx]};
    root $site;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.log" &
pids+=($!)
PIDS[nginx]=$!
for s in sitegrab sitepreview nginx; do wait_port "${PORT[$s]}"; done
for s in sitegrab sitepreview nginx; do
  code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:${PORT[$s]}/page3k8.html")
  [ "$code" = 200 ] || { echo "$s answers $code for page3k8.html" >&2; cat "$work/$s.log" >&2 || true; exit 1; }
done

echo "# $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores; uptime: $(uptime)"
echo "wrk -t2 -c50 -d$duration --latency (keep-alive), $rounds interleaved rounds"
echo

# CPU time (clock ticks) a process and its children (nginx's workers) have used so far.
cpu_of() {
  local total=0 p
  for p in $1 $(pgrep -P "$1" || true); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# Runs wrk once; appends "server page rps p99_ms cpu_us_per_request errors" to the results.
wrk_once() {  # server page
  local out rps p99 errors cpu0 cpu1 requests cpu_us
  cpu0=$(cpu_of "${PIDS[$1]}")
  out=$(wrk -t2 -c50 -d"$duration" --latency "http://127.0.0.1:${PORT[$1]}/$2" 2>&1)
  cpu1=$(cpu_of "${PIDS[$1]}")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  cpu_us=$(echo "($cpu1 - $cpu0) * 1000000 / $(getconf CLK_TCK) / ${requests:-1}" | bc -l)
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {v=$2; u=v; sub(/[0-9.]+/,"",u); sub(/[a-z]+$/,"",v);
        if (u=="us") v/=1000; else if (u=="s") v*=1000; else if (u=="m") v*=60000; printf "%.2f", v}' <<<"$out")
  errors=$(awk '/Socket errors:/ {sub(/.*Socket errors: /,""); gsub(/ /,""); print}
                /Non-2xx/ {print "non2xx:" $NF}' <<<"$out" | paste -sd';' -)
  echo "$1 $2 ${rps:-0} ${p99:-0} $(printf '%.1f' "$cpu_us") ${errors:-none}" >>"$work/results"
}

servers=(nginx sitegrab sitepreview)
for round in $(seq 1 "$rounds"); do
  for page in page3k8.html page205k.html; do
    for i in 0 1 2; do
      wrk_once "${servers[$(((i + round) % 3))]}" "$page"
    done
  done
done

python3 - "$work/results" "$rounds" <<'PY'
import sys, statistics
rows = [l.split(maxsplit=5) for l in open(sys.argv[1])]
rounds = int(sys.argv[2])
def runs(server, page):
    return [r for r in rows if r[0] == server and r[1] == page]
print("| server | page | req/s (median) | p99 ms (median) | req/s × nginx (median of rounds) | p99 × nginx | server CPU µs/request | socket errors (last run) |")
print("| --- | --- | --- | --- | --- | --- | --- | --- |")
for page in ("page3k8.html", "page205k.html"):
    base = runs("nginx", page)
    for server in ("nginx", "sitegrab", "sitepreview"):
        mine = runs(server, page)
        rps = statistics.median(float(r[2]) for r in mine)
        p99 = statistics.median(float(r[3]) for r in mine)
        ratio = statistics.median(float(m[2]) / float(b[2]) for m, b in zip(mine, base) if float(b[2]) > 0)
        p99r = statistics.median(float(m[3]) / float(b[3]) for m, b in zip(mine, base) if float(b[3]) > 0)
        cpu = statistics.median(float(r[4]) for r in mine)
        print(f"| {server} | {page} | {rps:,.0f} | {p99:.2f} | {ratio:.2f} | {p99r:.2f} | {cpu:.1f} | {mine[-1][5].strip()} |")
PY

# Resident memory (KiB) of a process and its children (nginx's workers).
rss_of() {
  local total=0 p
  for p in $1 $(pgrep -P "$1" || true); do
    total=$((total + $(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

echo
echo "| server | 1 GiB file: bytes received | RSS before (MiB) | peak RSS during (MiB) |"
echo "| --- | --- | --- | --- |"
for s in nginx sitegrab sitepreview; do
  before=$(rss_of "${PIDS[$s]}")
  curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:${PORT[$s]}/huge.bin" >"$work/size" &
  fetch=$!
  peak=$before
  while kill -0 "$fetch" 2>/dev/null; do
    now=$(rss_of "${PIDS[$s]}")
    [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.1
  done
  wait "$fetch" || true
  printf '| %s | %s | %.1f | %.1f |\n' "$s" "$(cat "$work/size")" "$(echo "$before/1024" | bc -l)" "$(echo "$peak/1024" | bc -l)"
done
echo
echo "# done; uptime: $(uptime)"
