#!/usr/bin/env bash
# Every speed comparison in one invocation, from one release build: the crawl of a
# generated site of 2,000 and 20,000 pages beside wget2, wget and HTTrack; the capture
# proxy beside direct fetches and squid; the preview server beside nginx and python's
# server. Each part prints its own table and ratios; the load average is printed first,
# since the machine may be shared.
#
#   bench/speed.sh                 (ROUNDS=3 crawl rounds; DURATION=10s preview load)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/bench-rel
cmake --preset release -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j2 --target sitegrab sitepreview >/dev/null

echo "# $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for pages in 2000 20000; do
  echo
  echo "## Crawl, $pages pages"
  SG_SKIP_BUILD=1 SG_CRAWL_BUILD=$BUILD bash bench/crawler/run.sh "$pages" "${ROUNDS:-3}"
done
echo
echo "## Capture proxy"
bash bench/proxy/run_bench.sh "$PWD/$BUILD/src/cli/sitegrab"
echo
echo "## Preview server"
BUILD_DIR=$PWD/$BUILD REBUILD=0 bash bench/preview/run.sh
echo
echo "# done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
