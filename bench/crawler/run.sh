#!/usr/bin/env bash
# Crawl benchmark: generates a site, serves it with nginx on loopback and copies it with
# sitegrab and its peers in one run, the tools interleaved round by round. Reports the
# median wall time, CPU time and peak RSS of each tool, the requests nginx answered for
# it, the files it saved, and sitegrab's ratios to each peer.
#
#   bench/crawler/run.sh [PAGES] [ROUNDS]     (defaults 2000 and 3)
#
# SG_CRAWL_TOOLS="sitegrab wget2" picks the tools (default: all four, in that order);
# SG_CRAWL_TIMEOUT=SECONDS ends a peer that runs longer (reported as timed out);
# sitegrab itself always runs to its end.
# SG_CRAWL_BASELINE=PATH adds the tool "baseline": another sitegrab binary (an older
# build) run with the same options, for before/after comparisons.
#
# Needs nginx, wget, wget2, httrack and /usr/bin/time (apt-get install nginx wget wget2
# httrack time); a missing peer is reported and skipped. Builds the release build in
# build/crawler-rel.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
PAGES=${1:-2000}
ROUNDS=${2:-3}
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

LOAD_BEFORE=$(cut -d" " -f1-3 /proc/loadavg)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
HOST=127.0.0.1:$PORT
GEN_START=$(date +%s.%N)
python3 tools/sitegen/gen_site.py --out "$WORK/site" --pages "$PAGES" --host "$HOST" >/dev/null
GEN_SECONDS=$(echo "$(date +%s.%N) - $GEN_START" | bc)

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
  log_format n "\$request";
  access_log $WORK/nginx/access.log n;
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
# (sitegrab keeps every query as list.php_id=N, and the first one in list.php too,
# which is not counted again).
count_pages() {
  local n
  n=$(find "$1" -type f \( -name 'page*.html' -o -name 'list*' \) ! -name list.php ! -path '*/hts-cache/*' -printf '.\n' | wc -l)
  if find "$1" -type f -name index.html ! -path '*/hts-cache/*' | grep -q .; then n=$((n + 1)); fi
  echo "$n"
}
# Every file a tool saved, its own bookkeeping (HTTrack's cache and log, its top index) left out.
count_files() {
  find "$1" -type f ! -path '*/hts-cache/*' ! -name 'hts-log.txt' ! -name 'backblue.gif' ! -name 'fade.gif' \
    ! -path "$1/index.html" -printf '.\n' | wc -l
}
# The image that only the style sheet names.
has_css_image() { find "$1" -type f -name bg.png | grep -q . && echo yes || echo no; }

URL="http://$HOST/"
# shellcheck disable=SC2206
TOOLS=(${SG_CRAWL_TOOLS:-sitegrab wget2 wget httrack})
if [ -n "${SG_CRAWL_BASELINE:-}" ]; then TOOLS+=(baseline); fi
TIMEOUT=${SG_CRAWL_TIMEOUT:-0}  # 0: none
command_of() {
  local out=$1
  case $2 in
    sitegrab | baseline) echo "$(binary_of "$2") crawl $URL --threads 10 --delay-ms 0 --max-query-variants 0 --save-folder $out --log $WORK/sitegrab-crawl-log.txt" ;;
    wget2) echo "wget2 --mirror -p --convert-links --robots=off --max-threads=10 --no-verbose $URL" ;;
    wget) echo "wget --mirror -p --convert-links -e robots=off -nv $URL" ;;
    httrack) echo "httrack $URL -O $out -q -c10 -%! -%c0 -A0 -s0" ;;
  esac
}
binary_of() { case $1 in sitegrab) echo "$SITEGRAB" ;; baseline) echo "${SG_CRAWL_BASELINE:-}" ;; *) echo "$1" ;; esac; }

declare -A WALL CPU RSS REQ FILES PAGESAVED CSSIMG TIMEDOUT
for round in $(seq 1 "$ROUNDS"); do
  for tool in "${TOOLS[@]}"; do
    command -v "$(binary_of "$tool")" >/dev/null 2>&1 || continue
    out=$WORK/out-$tool-$round
    mkdir -p "$out"
    before=$(wc -l < "$WORK/nginx/access.log")
    # shellcheck disable=SC2046
    rc=0
    limit=$TIMEOUT
    case $tool in sitegrab | baseline) limit=0 ;; esac
    ( cd "$out" && /usr/bin/time -v -o "$WORK/time-$tool" timeout "$limit" $(command_of "$out" "$tool") >"$WORK/log-$tool" 2>&1 ) || rc=$?
    if [ "$rc" = 124 ]; then TIMEDOUT[$tool]="after ${TIMEOUT} s"; fi
    sleep 0.2  # nginx writes its log lines as each request ends
    after=$(wc -l < "$WORK/nginx/access.log")
    t=$WORK/time-$tool
    WALL[$tool]+="$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$t") "
    CPU[$tool]+="$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {print u+s}' "$t") "
    RSS[$tool]+="$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2/1024}' "$t") "
    REQ[$tool]=$((after - before))
    FILES[$tool]=$(count_files "$out")
    PAGESAVED[$tool]=$(count_pages "$out")
    CSSIMG[$tool]=$(has_css_image "$out")
    # Deleting a large copy takes long on a busy disk: it is left to the end of the run.
    mv "$out" "$WORK/done-$tool-$round"
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]}'; }
echo "Crawl of a generated site: $PAGES pages (query pages included), nginx on $HOST; $(nproc) cores,"
echo "load average before the run: $LOAD_BEFORE; medians of $ROUNDS interleaved rounds;"
printf 'site generated in %.1f s\n' "$GEN_SECONDS"
echo
echo "| tool | wall s | CPU s (user+sys) | CPU µs per file | peak RSS MB | requests | files saved | pages saved | CSS-only image |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- |"
declare -A MW MR
for tool in "${TOOLS[@]}"; do
  if [ -z "${WALL[$tool]:-}" ]; then echo "| $tool | not available | | | | | | | |"; continue; fi
  if [ -n "${TIMEDOUT[$tool]:-}" ]; then
    echo "| $tool | timed out ${TIMEDOUT[$tool]} | | | | ${REQ[$tool]} | ${FILES[$tool]} | ${PAGESAVED[$tool]} / $PAGES | |"
    continue
  fi
  MW[$tool]=$(echo "${WALL[$tool]}" | median)
  MR[$tool]=$(echo "${RSS[$tool]}" | median)
  cpu=$(echo "${CPU[$tool]}" | median)
  per_file=$(echo "${FILES[$tool]}" | awk -v c="$cpu" '{printf "%.0f", ($1 > 0) ? c * 1e6 / $1 : 0}')
  printf '| %s | %.2f | %.2f | %s | %s | %s | %s | %s / %s | %s |\n' "$tool" "${MW[$tool]}" "$cpu" "$per_file" \
    "${MR[$tool]}" "${REQ[$tool]}" "${FILES[$tool]}" "${PAGESAVED[$tool]}" "$PAGES" "${CSSIMG[$tool]}"
done
echo
if [ -n "${MW[sitegrab]:-}" ]; then
  echo "sitegrab: requests per file saved $(echo "scale=3; ${REQ[sitegrab]} / ${FILES[sitegrab]}" | bc)"
  for peer in baseline wget2 wget httrack; do
    [ -n "${MW[$peer]:-}" ] || continue
    echo "sitegrab / $peer: wall $(echo "scale=2; ${MW[sitegrab]} / ${MW[$peer]}" | bc)x," \
      "peak RSS $(echo "scale=2; ${MR[sitegrab]} / ${MR[$peer]}" | bc)x"
  done
fi
