#!/usr/bin/env bash
# Peak memory of a crawl of large pages: four pages of SIZE_MB (default 250) each, sparse
# files served by python's server on a loopback port, each named first as a resource
# (<link rel=preload>) and then as a page, so that the saver stores it before its scanner
# reads it back; a link sits at the head and one at the very end of each. Prints the
# crawl's peak resident size (/usr/bin/time -v) and checks that both links were followed.
#
#   bench/crawler/large_pages.sh [SITEGRAB] [THREADS]   (SIZE_MB=250)
set -euo pipefail
cd "$(dirname "$0")/../.."
SITEGRAB=${1:-build/release/src/cli/sitegrab}
THREADS=${2:-4}
SIZE_MB=${SIZE_MB:-250}
[ -x "$SITEGRAB" ] || { echo "no program at $SITEGRAB (cmake --preset release && cmake --build build/release --target sitegrab)"; exit 2; }

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/site" "$work/save" "$work/config"
index=
for i in 1 2 3 4; do
  page="$work/site/big$i.html"
  printf '<html><a href="/head%d.html">h</a>' "$i" >"$page"
  truncate -s "$((SIZE_MB * 1048576))" "$page"
  printf '<a href="/tail%d.html">t</a></html>' "$i" >>"$page"
  echo "H$i" >"$work/site/head$i.html"
  echo "T$i" >"$work/site/tail$i.html"
  index="$index<link rel=preload href=\"/big$i.html\"><a href=\"/big$i.html\">b</a>"
done
echo "$index" >"$work/site/index.html"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/index.html" >/dev/null && break; sleep 0.1; done

echo "# $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
XDG_CONFIG_HOME="$work/config" SITEGRAB_SITEPREVIEW=/bin/true /usr/bin/time -v "$SITEGRAB" crawl \
  "http://127.0.0.1:$port/" --threads "$THREADS" --delay-ms 0 --save-folder "$work/save" -q 2>"$work/time.txt" || true
peak_kb=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
wall=$(awk -F': ' '/Elapsed/ {print $2}' "$work/time.txt")
site="$work/save/127.0.0.1_$port"
found=$(ls "$site" | grep -cE '^(head|tail)[0-9]\.html$' || true)
echo "pages of $SIZE_MB MB: 4, threads: $THREADS, peak resident: $((peak_kb / 1024)) MiB, wall: $wall," \
  "links found at head and tail: $found of 8"
bound=$((64 + 4 * THREADS))
if [ "$((peak_kb / 1024))" -ge "$bound" ] || [ "$found" -ne 8 ]; then
  echo "over the bound of $bound MiB, or links missed"
  exit 1
fi
