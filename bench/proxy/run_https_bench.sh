#!/usr/bin/env bash
# HTTPS through the capture proxy, everything on 127.0.0.1, side by side in one run: 500
# small pages fetched with curl, all from one process (one tunnel through a proxy, one
# connection to the origin directly), and one process per page, sequentially and 10 at a time,
#   - directly from the HTTPS origin,
#   - through our proxy recording HTTPS (capture-proxy --https; curl trusts our authority),
#   - through our proxy tunnelling only (a host it does not record),
#   - through mitmdump in regular mode (curl trusts mitmproxy's own authority), when installed,
# with each proxy's CPU seconds. The origin is nginx with TLS when installed, else a
# python3 HTTPS server; its certificate comes from a test authority made here.
#
# usage: bench/proxy/run_https_bench.sh [path/to/sitegrab]   (default: build/proxy-rel/src/cli/sitegrab)
#        KINDS="kept" for the one-tunnel run only (default "kept seq par")
# Build it first:  cmake --preset release -B build/proxy-rel && cmake --build build/proxy-rel --target sitegrab
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sitegrab=${1:-$root/build/proxy-rel/src/cli/sitegrab}
pages=${PAGES:-500}
rounds=${ROUNDS:-3}
[ -x "$sitegrab" ] || { echo "no sitegrab at $sitegrab" >&2; exit 2; }
for tool in curl openssl python3 bc; do command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 2; }; done

. "$root/bench/bench_lib.sh"
bench_work https-bench
# Our authority and mitmproxy's live in the run's folder, never in the user's.
export XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$HOME"


# --- the site and its certificate --------------------------------------------------------
mkdir -p "$work/site/p"
page=$(head -c 3000 /dev/urandom | base64 -w 76)
for i in $(seq 1 "$pages"); do
  printf '<html><head><title>page %d</title></head><body><pre>\n%s\n</pre></body></html>\n' "$i" "$page" \
    > "$work/site/p/$i.html"
done
chmod -R a+rX "$work/site"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=bench authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" -keyout "$work/origin.key" \
  -out "$work/origin.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > "$work/origin.ext"
openssl x509 -req -in "$work/origin.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/origin.ext" -out "$work/origin.pem" 2>/dev/null
chmod a+r "$work/origin.key"

# --- origin ------------------------------------------------------------------------------
origin_port=$(free_port)
if command -v nginx >/dev/null; then
  mkdir -p "$work/nginx/logs"
  cat > "$work/nginx/nginx.conf" <<NGINX
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 10000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$origin_port ssl;
    ssl_certificate $work/origin.pem;
    ssl_certificate_key $work/origin.key;
    root $work/site;
  }
}
NGINX
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
  pids+=($!)
  origin_name="nginx (TLS)"
else
  cat > "$work/origin.py" <<'PY'
import http.server, ssl, sys
port, folder, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
class H(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k): super().__init__(*a, directory=folder, **k)
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", port), H)
c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(cert, key)
s.socket = c.wrap_socket(s.socket, server_side=True)
s.serve_forever()
PY
  python3 "$work/origin.py" "$origin_port" "$work/site" "$work/origin.pem" "$work/origin.key" &
  pids+=($!)
  origin_name="python3 HTTPS server"
fi
wait_port "$origin_port"
base="https://127.0.0.1:$origin_port"

# --- the proxies ----------------------------------------------------------------------------
start_ours() {  # $1: "record" or "tunnel"; sets ours_pid, ours_port
  ours_port=$(free_port)
  local site="127.0.0.1" only=""
  [ "$1" = tunnel ] && { site="example.com"; only="--only-this-domain"; }
  # shellcheck disable=SC2086
  "$sitegrab" capture-proxy --port "$ours_port" --save-folder "$work/save" --site "$site" $only --https \
    --upstream-ca "$work/ca.pem" --tunnel-ports "$origin_port" >"$work/ours-$1.out" 2>&1 &
  ours_pid=$!
  pids+=($ours_pid)
  wait_port "$ours_port"
}
start_ours record
rec_pid=$ours_pid rec_port=$ours_port
start_ours tunnel
tun_pid=$ours_pid tun_port=$ours_port
our_ca=$work/config/sitegrab/ca/sitegrab-ca.pem

mitm_port="" mitm_pid=""
if command -v mitmdump >/dev/null; then
  mitm_port=$(free_port)
  mitmdump --listen-host 127.0.0.1 --listen-port "$mitm_port" --set confdir="$work/mitm" \
    --set ssl_verify_upstream_trusted_ca="$work/ca.pem" -q >"$work/mitm.out" 2>&1 &
  mitm_pid=$!
  pids+=($mitm_pid)
  wait_port "$mitm_port" || mitm_port=""
  for _ in $(seq 1 100); do [ -f "$work/mitm/mitmproxy-ca-cert.pem" ] && break; sleep 0.1; done
fi

opt_of() {
  case $1 in
    direct) echo "--cacert $work/ca.pem" ;;
    record) echo "-x http://127.0.0.1:$rec_port --cacert $our_ca" ;;
    tunnel) echo "-x http://127.0.0.1:$tun_port --cacert $work/ca.pem" ;;
    mitm) echo "-x http://127.0.0.1:$mitm_port --cacert $work/mitm/mitmproxy-ca-cert.pem" ;;
  esac
}
seq_run() {
  local t0; t0=$(now)
  # shellcheck disable=SC2086
  for i in $(seq 1 "$pages"); do curl -s -f -o /dev/null $1 "$base/p/$i.html"; done
  echo "$(now) - $t0" | bc
}
kept_args=()
for i in $(seq 1 "$pages"); do kept_args+=(-o /dev/null "$base/p/$i.html"); done
kept_run() {  # every page from one curl process: one tunnel (or connection), sequential
  local t0; t0=$(now)
  # shellcheck disable=SC2086
  curl -s -f $1 "${kept_args[@]}"
  echo "$(now) - $t0" | bc
}
par_run() {
  local t0; t0=$(now)
  # shellcheck disable=SC2086
  seq 1 "$pages" | xargs -P 10 -I{} curl -s -f -o /dev/null $1 "$base/p/{}.html"
  echo "$(now) - $t0" | bc
}

modes="direct record tunnel"
[ -n "$mitm_port" ] && modes="$modes mitm"
for mode in $modes; do  # every mode answers before anything is timed
  # shellcheck disable=SC2046
  curl -s -f -o /dev/null $(opt_of "$mode") "$base/p/1.html" || { echo "$mode does not work" >&2; exit 1; }
done
echo "origin: $origin_name on $base; $pages pages of $(stat -c %s "$work/site/p/1.html") bytes; $(nproc) cores;" \
  "best of $rounds rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

declare -A T CPU0
pid_of() { case $1 in record) echo "$rec_pid" ;; tunnel) echo "$tun_pid" ;; mitm) echo "$mitm_pid" ;; esac; }
for mode in $modes; do
  [ "$mode" = direct ] || CPU0[$mode]=$(cpu_seconds "$(pid_of "$mode")")
done
for round in $(seq 1 "$rounds"); do
  for kind in ${KINDS:-kept seq par}; do
    for mode in $modes; do
      t=$(${kind}_run "$(opt_of "$mode")")
      T[$mode.$kind]=$(min "${T[$mode.$kind]:-}" "$t")
    done
  done
done
for mode in $modes; do
  [ "$mode" = direct ] || T[$mode.cpu]=$(echo "scale=2; ($(cpu_seconds "$(pid_of "$mode")") - ${CPU0[$mode]}) / $rounds" | bc | sed "s/^\./0./")
done
stored=$(find "$work/save" -name '*.html' | wc -l)

printf '%-30s | %-24s | %-24s | %-24s | %s\n' "mode (HTTPS)" "one tunnel s (x direct)" "sequential s (x direct)" \
  "10 parallel s (x direct)" "proxy CPU s a round"
# "seconds (x direct)", or a dash for a kind not run.
cell() { if [ -n "${T[$1.$2]:-}" ]; then printf '%6.2f (%5s)' "${T[$1.$2]}" "$(ratio "${T[$1.$2]}" "${T[direct.$2]}")"; else printf '%14s' "—"; fi; }
vs() { if [ -n "${T[$1.$3]:-}" ] && [ -n "${T[$2.$3]:-}" ]; then ratio "${T[$1.$3]}" "${T[$2.$3]}"; else echo "—"; fi; }
for mode in direct record tunnel mitm; do
  case " $modes " in *" $mode "*) ;; *) continue ;; esac
  case $mode in
    direct) label="direct" ;;
    record) label="our proxy, recording HTTPS" ;;
    tunnel) label="our proxy, tunnel only" ;;
    mitm) label="mitmdump (regular mode)" ;;
  esac
  printf '%-30s | %-24s | %-24s | %-24s | %s\n' "$label" "$(cell "$mode" kept)" "$(cell "$mode" seq)" \
    "$(cell "$mode" par)" "${T[$mode.cpu]:-—}"
done
over() { echo "scale=2; (${T[$1.kept]} - ${T[direct.kept]}) * 1000 / $pages" | bc | sed "s/^\(-\?\)\./\10./"; }
echo "per-request time added over one tunnel: recording $(over record) ms, tunnel $(over tunnel) ms${mitm_port:+, mitmdump $(over mitm) ms}"
if [ -n "$mitm_port" ]; then
  echo "ours/mitmdump (recording, time): one tunnel $(vs record mitm kept), one curl per page $(vs record mitm seq)" \
    "sequential, $(vs record mitm par) 10 parallel"
fi
echo "pages stored while recording: $stored (of $pages)"
