#!/usr/bin/env bash
# Per-request cost of the capture proxy on kept-open connections, everything on 127.0.0.1:
# wrk (-t2 -c50, absolute-URI requests over 500 pages of about 4 KB) directly at the
# origin, through our capture proxy (capturing into a save folder, and relaying only), through haproxy as a
# plain HTTP forwarder (`http-reuse always`, the relay limit), squid (cache off) and
# mitmdump when installed. The proxies take turns within each round (ROUNDS, default 3),
# so that a busy moment of the shared machine does not fall on one of them only; each
# figure is the median of the rounds. Prints requests/s, the proxy's CPU per request,
# the origin connections each proxy opened, and the ratios against squid and haproxy.
#
# usage: bench/proxy/run_keepalive_bench.sh [path/to/sitegrab]   (DURATION=10 seconds a run)
# The peers are Debian packages: SG_EXTRA_PACKAGES="wrk haproxy squid mitmproxy" bash scripts/deps.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sitegrab=${1:-$root/build/proxy-rel/src/cli/sitegrab}
pages=${PAGES:-500}
rounds=${ROUNDS:-3}
duration=${DURATION:-10}
conns=${CONNECTIONS:-50}
[ -x "$sitegrab" ] || { echo "no sitegrab at $sitegrab" >&2; exit 2; }
for tool in wrk nginx curl python3 bc; do command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 2; }; done

. "$root/bench/bench_lib.sh"
bench_work keepalive-bench
export XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$HOME"

hz=$(getconf CLK_TCK)

# --- the site, served by nginx with a connection counter ---------------------------------
mkdir -p "$work/site/p"
page=$(head -c 2900 /dev/urandom | base64 -w 76)
for i in $(seq 1 "$pages"); do
  printf '<html><head><title>page %d</title></head><body><pre>\n%s\n</pre></body></html>\n' "$i" "$page" \
    > "$work/site/p/$i.html"
done
chmod -R a+rX "$work/site"
origin_port=$(free_port) status_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$origin_port; root $work/site; }
  server { listen 127.0.0.1:$status_port; location / { stub_status; } }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
pids+=($!)
wait_port "$origin_port"
origin_accepts() { curl -s "http://127.0.0.1:$status_port/" | awk 'NR == 3 { print $1 }'; }

# --- the proxies ---------------------------------------------------------------------------
ours_port=$(free_port)
mkdir -p "$work/save"
"$sitegrab" capture-proxy --port "$ours_port" --save-folder "$work/save" --site 127.0.0.1 >"$work/ours.out" 2>&1 &
ours_pid=$!
pids+=($ours_pid)
wait_port "$ours_port"
# The same proxy relaying only (another site than the one captured): what the capture's
# storing adds to a request.
relay_port=$(free_port)
"$sitegrab" capture-proxy --port "$relay_port" --save-folder "$work/save-relay" --site example.com --only-this-domain \
  >"$work/relay.out" 2>&1 &
relay_pid=$!
pids+=($relay_pid)
wait_port "$relay_port"
modes="direct ours relay"
declare -A PORT=([ours]=$ours_port [relay]=$relay_port) PID=([ours]=$ours_pid [relay]=$relay_pid)

if command -v haproxy >/dev/null; then
  PORT[haproxy]=$(free_port)
  cat > "$work/haproxy.cfg" <<EOF
global
  maxconn 4096
defaults
  mode http
  timeout connect 5s
  timeout client 60s
  timeout server 60s
frontend f
  bind 127.0.0.1:${PORT[haproxy]}
  default_backend b
backend b
  http-reuse always
  server origin 127.0.0.1:$origin_port
EOF
  haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.out" 2>&1 &
  PID[haproxy]=$!
  pids+=(${PID[haproxy]})
  wait_port "${PORT[haproxy]}" && modes="$modes haproxy"
fi
if command -v squid >/dev/null; then
  PORT[squid]=$(free_port)
  mkdir -p "$work/squid"
  chmod 777 "$work/squid"
  cat > "$work/squid/squid.conf" <<EOF
http_port 127.0.0.1:${PORT[squid]}
acl localhost src 127.0.0.1/32
http_access allow localhost
http_access deny all
cache deny all
cache_mem 0 MB
access_log none
cache_store_log none
cache_log $work/squid/cache.log
pid_filename $work/squid/squid.pid
coredump_dir $work/squid
shutdown_lifetime 0 seconds
EOF
  squid -N -f "$work/squid/squid.conf" >"$work/squid/stderr" 2>&1 &
  PID[squid]=$!
  pids+=(${PID[squid]})
  wait_port "${PORT[squid]}" && modes="$modes squid"
fi
if command -v mitmdump >/dev/null && [ "${MITM:-1}" = 1 ]; then
  PORT[mitm]=$(free_port)
  mitmdump -q --listen-host 127.0.0.1 --listen-port "${PORT[mitm]}" --set confdir="$work/mitm" >"$work/mitm.out" 2>&1 &
  PID[mitm]=$!
  pids+=(${PID[mitm]})
  wait_port "${PORT[mitm]}" && modes="$modes mitm"
fi

# --- wrk: absolute-URI requests with the origin's Host line, over every page in turn --------
cat > "$work/pages.lua" <<EOF
local origin = "127.0.0.1:$origin_port"
local absolute = os.getenv("SG_ABSOLUTE") == "1"
local requests, n = {}, 0
function init(args)
  wrk.headers["Host"] = origin
  for i = 1, $pages do
    local path = "/p/" .. i .. ".html"
    requests[i] = wrk.format("GET", absolute and ("http://" .. origin .. path) or path)
  end
end
function request()
  n = n % $pages + 1
  return requests[n]
end
EOF
run_wrk() {  # $1: mode; prints "requests/s cpu_us_per_request origin_connections"
  local mode=$1 target abs=1 pid="" c0=0 a0 out
  if [ "$mode" = direct ]; then target="http://127.0.0.1:$origin_port"; abs=0; else target="http://127.0.0.1:${PORT[$mode]}"; pid=${PID[$mode]}; fi
  [ -n "$pid" ] && c0=$(cpu_ticks "$pid")
  a0=$(origin_accepts)
  out=$(SG_ABSOLUTE=$abs wrk -t2 -c"$conns" -d"${duration}s" -s "$work/pages.lua" "$target")
  local total rps errors
  total=$(echo "$out" | awk '/requests in/ { print $1 }')
  rps=$(echo "$out" | awk '/Requests\/sec/ { print $2 }')
  errors=$(echo "$out" | awk '/Non-2xx|Socket errors/ { printf "%s ", $0 }')
  [ -n "$errors" ] && echo "$mode: $errors" >&2
  local cpu_us="-"
  [ -n "$pid" ] && cpu_us=$(echo "scale=1; ($(cpu_ticks "$pid") - $c0) * 1000000 / $hz / $total" | bc)
  # The counter's own look afterwards is one connection more.
  echo "$rps $cpu_us $(( $(origin_accepts) - a0 - 1 ))"
}

for mode in $modes; do  # every mode answers before anything is timed
  if [ "$mode" = direct ]; then x=""; else x="-x http://127.0.0.1:${PORT[$mode]}"; fi
  # shellcheck disable=SC2086
  curl -s -f -o /dev/null $x "http://127.0.0.1:$origin_port/p/1.html" || { echo "$mode does not work" >&2; exit 1; }
done
echo "wrk -t2 -c$conns -d${duration}s over $pages pages of $(stat -c %s "$work/site/p/1.html") bytes from nginx;" \
  "$(nproc) cores; median of $rounds rounds, modes in turn; load average $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A RPS CPU ORIG
for round in $(seq 1 "$rounds"); do
  for mode in $modes; do
    read -r rps cpu accepts < <(run_wrk "$mode")
    RPS[$mode]+="$rps "
    CPU[$mode]+="$cpu "
    ORIG[$mode]+="$accepts "
  done
done
med() { tr ' ' '\n' <<<"$1" | grep -v '^-\?$' | median; }
declare -A LABEL=([direct]="direct" [ours]="our capture proxy (capturing)" [relay]="our proxy, relaying only"
  [haproxy]="haproxy (http-reuse always)"
  [squid]="squid (cache off)" [mitm]="mitmdump")
printf '%-32s | %10s | %14s | %18s | %s\n' "mode" "requests/s" "CPU µs/request" "origin connections" "x direct"
for mode in $modes; do
  r=$(med "${RPS[$mode]}")
  c="-"
  [ "$mode" = direct ] || c=$(med "${CPU[$mode]}")
  printf '%-32s | %10.0f | %14s | %18s | %s\n' "${LABEL[$mode]}" "$r" "$c" "$(med "${ORIG[$mode]}")" \
    "$(ratio "$r" "$(med "${RPS[direct]}")")"
done
ours_r=$(med "${RPS[ours]}") ours_c=$(med "${CPU[ours]}")
for peer in squid haproxy mitm; do
  [ -n "${RPS[$peer]:-}" ] || continue
  echo "ours/$peer: requests/s $(ratio "$ours_r" "$(med "${RPS[$peer]}")"), CPU per request $(ratio "$ours_c" "$(med "${CPU[$peer]}")")"
done
echo "pages stored by the capture proxy: $(find "$work/save" -name '*.html' | wc -l) (of $pages)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
