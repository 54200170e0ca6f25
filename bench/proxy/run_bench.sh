#!/usr/bin/env bash
# Capture proxy benchmark, everything on 127.0.0.1, direct, our capture proxy (capturing)
# and squid (caching off) side by side in one run, with the ratios ours/direct,
# squid/direct and ours/squid:
#   1. 500 small pages over kept-open client connections: one curl process with every
#      address on its command line, sequential. FULL=1 adds one curl process per page
#      (sequential and 10 at a time) and 50 pages per curl process.
#   2. One 200 MiB response while capturing it: throughput as % of direct, and whether the
#      stored file is identical the moment curl has finished; also relaying only.
#   3. One 1 GiB response while capturing it: the proxy's peak RSS (BIG2_MIB=0 skips it).
# The origin is nginx (access log off) when installed, else python3 -m http.server.
#
# usage: bench/proxy/run_bench.sh [path/to/sitegrab]   (default: build/proxy-rel/src/cli/sitegrab)
# Build it first:  cmake --preset release -B build/proxy-rel && cmake --build build/proxy-rel --target sitegrab
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sitegrab=${1:-$root/build/proxy-rel/src/cli/sitegrab}
pages=${PAGES:-500}
big_mib=${BIG_MIB:-200}
huge_mib=${BIG2_MIB:-1024}
full=${FULL:-0}
[ -x "$sitegrab" ] || { echo "no sitegrab at $sitegrab" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 2; }

. "$root/bench/bench_lib.sh"
bench_work proxy-bench

rss_peak_mib() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# --- the site -------------------------------------------------------------------------
mkdir -p "$work/site/p"
page=$(head -c 3000 /dev/urandom | base64 -w 76)
for i in $(seq 1 "$pages"); do
  printf '<html><head><title>page %d</title></head><body><pre>\n%s\n</pre></body></html>\n' "$i" "$page" \
    > "$work/site/p/$i.html"
done
head -c "$((big_mib << 20))" /dev/urandom > "$work/site/big.bin"
[ "$huge_mib" -gt 0 ] && head -c "$((huge_mib << 20))" /dev/urandom > "$work/site/huge.bin"
chmod -R a+rX "$work/site"

# --- origin ---------------------------------------------------------------------------
origin_port=$(free_port)
if command -v nginx >/dev/null; then
  mkdir -p "$work/nginx/logs"
  cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 10000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$origin_port; root $work/site; }
}
EOF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
  pids+=($!)
  origin_name="nginx"
else
  python3 -m http.server "$origin_port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
  pids+=($!)
  origin_name="python3 http.server"
fi
wait_port "$origin_port"

# --- our proxy, capturing into a save folder ---------------------------------------------
start_ours() {  # $1: extra options; sets ours_pid, ours_port
  ours_port=$(free_port)
  mkdir -p "$work/save"
  # shellcheck disable=SC2086
  "$sitegrab" capture-proxy --port "$ours_port" --save-folder "$work/save" $1 >"$work/ours.out" 2>&1 &
  ours_pid=$!
  pids+=($ours_pid)
  wait_port "$ours_port"
}
stop_ours() { kill -INT "$ours_pid"; wait "$ours_pid" 2>/dev/null || true; }

# --- squid, caching off -----------------------------------------------------------------
squid_port=""
if command -v squid >/dev/null; then
  squid_port=$(free_port)
  mkdir -p "$work/squid"
  chmod 777 "$work/squid"
  cat > "$work/squid/squid.conf" <<EOF
http_port 127.0.0.1:$squid_port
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
  squid_pid=$!
  pids+=($squid_pid)
  wait_port "$squid_port" || squid_port=""
fi

base="http://127.0.0.1:$origin_port"
seq_run() {  # $1: proxy option ("" or "-x URL")
  local t0; t0=$(now)
  for i in $(seq 1 "$pages"); do
    # shellcheck disable=SC2086
    curl -s -f -o /dev/null $1 "$base/p/$i.html"
  done
  echo "$(now) - $t0" | bc
}
par_run() {
  local t0; t0=$(now)
  # shellcheck disable=SC2086
  seq 1 "$pages" | xargs -P 10 -I{} curl -s -f -o /dev/null $1 "$base/p/{}.html"
  echo "$(now) - $t0" | bc
}
batch_run() {  # 50 pages per curl process, 10 processes one after the other
  local t0; t0=$(now)
  for start in $(seq 1 50 "$pages"); do
    args=()
    for i in $(seq "$start" $((start + 49))); do args+=(-o /dev/null "$base/p/$i.html"); done
    # shellcheck disable=SC2086
    curl -s -f $1 "${args[@]}"
  done
  echo "$(now) - $t0" | bc
}
kept_args=()
for i in $(seq 1 "$pages"); do kept_args+=(-o /dev/null "$base/p/$i.html"); done
kept_run() {  # every page from one curl process: one kept-open connection, sequential
  local t0; t0=$(now)
  # shellcheck disable=SC2086
  curl -s -f $1 "${kept_args[@]}"
  echo "$(now) - $t0" | bc
}

echo "origin: $origin_name on $base; $pages pages of $(stat -c %s "$work/site/p/1.html") bytes; $(nproc) cores;" \
  "best of ${ROUNDS:-3} rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# Warm-up: caches, name look-ups, page cache.
seq 1 20 | xargs -P 4 -I{} curl -s -o /dev/null "$base/p/{}.html"

start_ours "--site 127.0.0.1"
declare -A T
opt_of() {
  case $1 in
    direct) echo "" ;;
    ours) echo "-x http://127.0.0.1:$ours_port" ;;
    squid) echo "-x http://127.0.0.1:$squid_port" ;;
  esac
}
modes="direct ours"
[ -n "$squid_port" ] && modes="$modes squid"
kinds="kept"
[ "$full" = 1 ] && kinds="kept seq par batch"
# The machine is shared: every figure is the best of $rounds rounds, and the modes take
# turns within a round, so that a busy moment does not fall on one mode only.
rounds=${ROUNDS:-3}
declare -A CPU0
CPU0[ours]=$(cpu_seconds "$ours_pid")
[ -n "$squid_port" ] && CPU0[squid]=$(cpu_seconds "$squid_pid")
for round in $(seq 1 "$rounds"); do
  for kind in $kinds; do
    for mode in $modes; do
      t=$(${kind}_run "$(opt_of "$mode")")
      T[$mode.$kind]=$(min "${T[$mode.$kind]:-}" "$t")
    done
  done
done
T[ours.cpu]=$(echo "scale=2; ($(cpu_seconds "$ours_pid") - ${CPU0[ours]}) / $rounds" | bc)
[ -n "$squid_port" ] && T[squid.cpu]=$(echo "scale=2; ($(cpu_seconds "$squid_pid") - ${CPU0[squid]}) / $rounds" | bc)
stored=$(find "$work/save" -name '*.html' | wc -l)

declare -A KIND_LABEL=([kept]="$pages pages, one kept-open connection" [seq]="one curl per page, sequential"
  [par]="one curl per page, 10 at a time" [batch]="50 pages per curl process")
for kind in $kinds; do
  printf '%s:\n' "${KIND_LABEL[$kind]}"
  printf '  %-20s %7.3f s\n' "direct" "${T[direct.$kind]}"
  printf '  %-20s %7.3f s  ours/direct %s\n' "our capture proxy" "${T[ours.$kind]}" \
    "$(ratio "${T[ours.$kind]}" "${T[direct.$kind]}")"
  if [ -n "$squid_port" ]; then
    printf '  %-20s %7.3f s  squid/direct %s  ours/squid %s\n' "squid (cache off)" "${T[squid.$kind]}" \
      "$(ratio "${T[squid.$kind]}" "${T[direct.$kind]}")" "$(ratio "${T[ours.$kind]}" "${T[squid.$kind]}")"
  fi
  printf '  per-request overhead over direct: ours %s ms%s\n' \
    "$(echo "scale=3; (${T[ours.$kind]} - ${T[direct.$kind]}) * 1000 / $pages" | bc)" \
    "${squid_port:+, squid $(echo "scale=3; (${T[squid.$kind]} - ${T[direct.$kind]}) * 1000 / $pages" | bc) ms}"
done
echo "proxy CPU seconds a round (all kinds): ours ${T[ours.cpu]}${squid_port:+, squid ${T[squid.cpu]}}"
echo "pages stored by the capture proxy: $stored"
echo

# --- one large response -----------------------------------------------------------------
big_run() {  # $1: proxy option, $2: file; prints seconds
  local t0; t0=$(now)
  # shellcheck disable=SC2086
  curl -s -f -o /dev/null $1 "$base/$2"
  echo "$(now) - $t0" | bc
}
mibs() { echo "scale=0; $big_mib / $1" | bc; }
pct() { echo "scale=0; $1 * 100 / $2" | bc; }
big_run "" big.bin >/dev/null  # page cache
stop_ours
rm -rf "$work/save"
start_ours "--site 127.0.0.1"
d="" o="" s="" same="yes"
# Modes take turns within each round, as above.
for _ in $(seq 1 "$rounds"); do
  d=$(min "$d" "$(big_run "" big.bin)")
  rm -rf "${work:?}/save/"*
  t0=$(now)
  t=$(big_run "-x http://127.0.0.1:$ours_port" big.bin)
  o=$(min "$o" "$t")
  # No waiting: the stored file must be whole once the client has the last byte. Files
  # are renamed into place whole, so its size tells; cmp checks the bytes afterwards.
  # When it was not whole yet, how long until it was.
  if [ "$(stat -c %s "$(find "$work/save" -name big.bin | head -1)" 2>/dev/null)" = "$((big_mib << 20))" ]; then
    o_done=$(min "${o_done:-}" "$t")
  else
    same="no"
    until [ "$(stat -c %s "$(find "$work/save" -name big.bin | head -1)" 2>/dev/null)" = "$((big_mib << 20))" ]; do
      [ "$(echo "$(now) - $t0 > 120" | bc)" = 1 ] && break
      sleep 0.01
    done
    o_done=$(min "${o_done:-}" "$(echo "$(now) - $t0" | bc)")
  fi
  cmp -s "$work/site/big.bin" "$(find "$work/save" -name big.bin | head -1)" || same="no"
  [ -n "$squid_port" ] && s=$(min "$s" "$(big_run "-x http://127.0.0.1:$squid_port" big.bin)")
done
o_rss=$(rss_peak_mib "$ours_pid")
stop_ours
start_ours "--site example.com --only-this-domain"
r=""
for _ in $(seq 1 "$rounds"); do r=$(min "$r" "$(big_run "-x http://127.0.0.1:$ours_port" big.bin)"); done
r_rss=$(rss_peak_mib "$ours_pid")
stop_ours

echo "$big_mib MiB response:"
printf '  %-40s %6.2f s  %5s MiB/s\n' "direct" "$d" "$(mibs "$d")"
printf '  %-40s %6.2f s  %5s MiB/s  %s%% of direct  peak RSS %s MiB  stored intact when curl ended: %s\n' \
  "our proxy, capturing" "$o" "$(mibs "$o")" "$(pct "$d" "$o")" "$o_rss" "$same"
printf '  %-40s %6.2f s  %5s MiB/s  %s%% of direct\n' "our proxy, capturing, until stored" "$o_done" \
  "$(mibs "$o_done")" "$(pct "$d" "$o_done")"
printf '  %-40s %6.2f s  %5s MiB/s  %s%% of direct  peak RSS %s MiB\n' \
  "our proxy, relaying only (other site)" "$r" "$(mibs "$r")" "$(pct "$d" "$r")" "$r_rss"
if [ -n "$s" ]; then
  printf '  %-40s %6.2f s  %5s MiB/s  %s%% of direct\n' "squid (cache off)" "$s" "$(mibs "$s")" "$(pct "$d" "$s")"
  echo "  time ratios: ours/direct $(ratio "$o" "$d"), squid/direct $(ratio "$s" "$d"), ours/squid $(ratio "$o" "$s")"
fi

if [ "$huge_mib" -gt 0 ]; then
  big_run "" huge.bin >/dev/null
  hd=$(big_run "" huge.bin)
  rm -rf "$work/save"
  start_ours "--site 127.0.0.1"
  t0=$(now)
  ho=$(big_run "-x http://127.0.0.1:$ours_port" huge.bin)
  h_same="yes"
  ho_done=$ho
  if [ "$(stat -c %s "$(find "$work/save" -name huge.bin | head -1)" 2>/dev/null)" != "$((huge_mib << 20))" ]; then
    h_same="no"
    until [ "$(stat -c %s "$(find "$work/save" -name huge.bin | head -1)" 2>/dev/null)" = "$((huge_mib << 20))" ]; do
      [ "$(echo "$(now) - $t0 > 300" | bc)" = 1 ] && break
      sleep 0.01
    done
    ho_done=$(echo "$(now) - $t0" | bc)
  fi
  cmp -s "$work/site/huge.bin" "$(find "$work/save" -name huge.bin | head -1)" || h_same="no"
  h_rss=$(rss_peak_mib "$ours_pid")
  stop_ours
  rm -rf "$work/save"
  hs=""
  [ -n "$squid_port" ] && hs=$(big_run "-x http://127.0.0.1:$squid_port" huge.bin)
  echo "$huge_mib MiB response, capturing:"
  printf '  %-40s %6.2f s\n' "direct" "$hd"
  printf '  %-40s %6.2f s  peak RSS %s MiB  stored intact when curl ended: %s; stored at %.2f s\n' \
    "our proxy, capturing" "$ho" "$h_rss" "$h_same" "$ho_done"
  [ -n "$hs" ] && printf '  %-40s %6.2f s  peak RSS %s MiB\n' "squid (cache off)" "$hs" "$(rss_peak_mib "$squid_pid")"
fi
exit 0
