#!/usr/bin/env bash
# Update-crawl benchmark: a site of PAGES generated pages (tools/sitegen) served on
# loopback by a server that sends Last-Modified and answers If-Modified-Since with 304,
# copied once with `sitegrab crawl`, then again with `--update` while nothing changed.
# Prints the wall time and the requests by status of both runs, and how many stored
# files the update wrote (none is expected).
#
#   bench/crawler/update.sh [PAGES] [THREADS]   (defaults 20000 10)
#
# The program is SG_SITEGRAB, else build/release's, else build/debug's. Needs python3.
set -euo pipefail
cd "$(dirname "$0")/../.."
PAGES=${1:-20000}
THREADS=${2:-10}
SITEGRAB=${SG_SITEGRAB:-}
if [ -z "$SITEGRAB" ]; then
  for b in build/release build/debug; do
    if [ -x "$b/src/cli/sitegrab" ]; then SITEGRAB=$PWD/$b/src/cli/sitegrab; break; fi
  done
fi
[ -x "$SITEGRAB" ] || { echo "no sitegrab program: build one or set SG_SITEGRAB" >&2; exit 1; }

WORK=$(mktemp -d /tmp/sg-update-bench.XXXXXX)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 tools/sitegen/gen_site.py --out "$WORK/site" --pages "$PAGES" --host "127.0.0.1:$PORT" >/dev/null
# Python's file server sends Last-Modified and answers a matching If-Modified-Since with
# 304; each request is one log line on stderr.
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$WORK/site" 2>"$WORK/requests.log" >/dev/null &
SERVER_PID=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$PORT),0.2)" 2>/dev/null && break
  sleep 0.1
done

run() {  # label, extra args
  local label=$1; shift
  : >"$WORK/requests.log"
  local start end
  start=$(date +%s.%N)
  "$SITEGRAB" crawl "http://127.0.0.1:$PORT/" --threads "$THREADS" --delay-ms 0 --retries 0 -q \
    --save-folder "$WORK/save" "$@" || true
  end=$(date +%s.%N)
  sleep 0.3
  local total ok notmod
  total=$(grep -c '"GET ' "$WORK/requests.log" || true)
  ok=$(grep -c '" 200 ' "$WORK/requests.log" || true)
  notmod=$(grep -c '" 304 ' "$WORK/requests.log" || true)
  printf '%-8s seconds %7.2f  requests %6d  (200: %d, 304: %d)\n' "$label" "$(echo "$end - $start" | bc)" \
    "$total" "$ok" "$notmod"
}

SITE="$WORK/save/127.0.0.1_$PORT"
run first
touch "$WORK/mark"
sleep 1
run update --update
# The log and the serving files (url.txt, sitepreview) are written by every crawl.
written=$(find "$SITE" -path "$SITE/.sitegrab" -prune -o -type f -newer "$WORK/mark" \
  ! -name sitegrab-log.txt ! -name url.txt ! -name sitepreview -print | wc -l)
echo "stored files written by the update: $written"

