#!/usr/bin/env bash
# One large body over HTTPS, everything on 127.0.0.1: curl fetches a file of MIB MiB from
# nginx with TLS (a test authority made here), in turns,
#   - directly,
#   - through `sitegrab capture --https` (recording: TLS to the browser with our
#     authority, verified TLS to the origin, the body stored in the copy),
#   - the same with --warc (the exchange written into a web archive too),
#   - through mitmdump intercepting, with stream_large_bodies=1m (without it mitmdump
#     holds the whole body first), when it is installed;
# ROUNDS rounds, best time of each, with the proxy's CPU seconds and peak resident size
# of its best round.
#   bash bench/proxy/https_large_body.sh [SITEGRAB] [MIB] [ROUNDS]
#   (default build/release/src/cli/sitegrab, 200, 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sitegrab=${1:-$root/build/release/src/cli/sitegrab}
mib=${2:-200}
rounds=${3:-3}
[ -x "$sitegrab" ] || { echo "no sitegrab at $sitegrab" >&2; exit 2; }
for tool in curl openssl python3 bc nginx; do command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 2; }; done
. "$root/bench/bench_lib.sh"
bench_work https-large
export XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$HOME" "$work/site"

head -c $((mib << 20)) /dev/urandom >"$work/site/big.bin"
chmod -R a+rX "$work/site"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=bench authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" -keyout "$work/origin.key" \
  -out "$work/origin.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/origin.ext"
openssl x509 -req -in "$work/origin.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/origin.ext" -out "$work/origin.pem" 2>/dev/null
chmod a+r "$work/origin.key"
port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy; fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port ssl; ssl_certificate $work/origin.pem; ssl_certificate_key $work/origin.key; root $work/site; }
}
NGINX
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
pids+=($!)
wait_port "$port"
url="https://127.0.0.1:$port/big.bin"

# One fetch; prints "seconds bytes".
fetch() {  # curl options...
  curl -sS --noproxy '' -o /dev/null -w '%{time_total} %{size_download}\n' "$@" "$url"
}
run_ours() {  # $1: label, rest: extra capture options; prints "seconds cpu peak"
  local in=$work/ours.in pid proxy ca out
  rm -rf "$work/save" "$work/out.warc" "$in"
  mkfifo "$in"
  "$sitegrab" capture "https://127.0.0.1:$port/" --no-system-proxy --no-browser --proxy-port 0 --preview-port 0 \
    --save-folder "$work/save" --https --upstream-ca "$work/ca.pem" --tunnel-ports "$port" "${@:2}" \
    <"$in" >"$work/ours.out" 2>"$work/ours.log" &
  pid=$!
  exec 4>"$in"
  for _ in $(seq 1 600); do grep -q '^capturing ' "$work/ours.out" && break; sleep 0.1; done
  proxy=$(sed -n 's|^proxy: \(http://[^/]*\)/$|\1|p' "$work/ours.out")
  ca=$(sed -n 's|^https: recorded; the browser must trust ||p' "$work/ours.out")
  out=$(fetch -x "$proxy" --cacert "$ca")
  echo "${out%% *} $(cpu_seconds "$pid") $(peak_mib "$pid")"
  exec 4>&-
  wait "$pid"
}
run_mitm() {
  local mport pid out
  mport=$(free_port)
  mitmdump -q --listen-host 127.0.0.1 -p "$mport" --set confdir="$work/mitm" \
    --set ssl_verify_upstream_trusted_ca="$work/ca.pem" --set stream_large_bodies=1m >"$work/mitm.log" 2>&1 &
  pid=$!
  wait_port "$mport"
  out=$(fetch -x "http://127.0.0.1:$mport" --cacert "$work/mitm/mitmproxy-ca-cert.pem")
  echo "${out%% *} $(cpu_seconds "$pid") $(peak_mib "$pid")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
declare -A best
keep() {  # label "seconds cpu peak"
  local old=${best[$1]:-}
  if [ -z "$old" ] || [ "$(echo "${2%% *} < ${old%% *}" | bc)" = 1 ]; then best[$1]=$2; fi
}
labels=(direct ours ours+warc)
command -v mitmdump >/dev/null && labels+=(mitmdump)
for round in $(seq 1 "$rounds"); do
  out=$(fetch --cacert "$work/ca.pem"); keep direct "${out%% *} - -"
  keep ours "$(run_ours ours)"
  keep ours+warc "$(run_ours ours+warc --warc "$work/out.warc")"
  if command -v mitmdump >/dev/null; then keep mitmdump "$(run_mitm)"; fi
done
direct=${best[direct]%% *}
echo "$mib MiB over HTTPS, best of $rounds ($(uptime | sed 's/.*load/load/'))"
printf '%-10s %8s %8s %8s %8s %9s\n' mode seconds MiB/s x-direct cpu-s peak-MiB
for l in "${labels[@]}"; do
  read -r s c p <<<"${best[$l]}"
  printf '%-10s %8.2f %8.0f %8.2f %8s %9s\n' "$l" "$s" "$(echo "$mib / $s" | bc -l)" "$(echo "$s / $direct" | bc -l)" "$c" "$p"
done
