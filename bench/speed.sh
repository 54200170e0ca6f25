#!/usr/bin/env bash
# Every speed comparison in one invocation, from one release build: the crawl of a
# generated site of 2,000 and 20,000 pages beside wget2, wget and HTTrack; the capture
# proxy beside direct fetches and squid; the proxy per request on kept-open connections
# (wrk) beside haproxy, squid and mitmdump; HTTPS recording beside mitmdump (500 pages
# over one tunnel, and one curl per page); the preview server beside nginx and python's
# server, and both preview servers on kept-open connections beside nginx. Each part prints its own table and ratios; the load average is printed first,
# since the machine may be shared. Peers that are not installed are left out
# (SG_EXTRA_PACKAGES="wrk haproxy squid mitmproxy wget2 wget httrack nginx time" bash scripts/deps.sh
# installs them).
#
#   bench/speed.sh                 (ROUNDS=3 crawl rounds; DURATION=10s preview load)
#   PARTS="keepalive https" bench/speed.sh   only those parts (crawl proxy keepalive https preview
#                                            preview-keepalive)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/bench-rel
cmake --preset release -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j2 --target sitegrab sitepreview >/dev/null

parts=" ${PARTS:-crawl proxy keepalive https preview preview-keepalive} "
want() { [[ $parts == *" $1 "* ]]; }

echo "# $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# $(uptime)"
if want crawl; then
  for pages in 2000 20000; do
    echo
    echo "## Crawl, $pages pages"
    SG_SKIP_BUILD=1 SG_CRAWL_BUILD=$BUILD bash bench/crawler/run.sh "$pages" "${ROUNDS:-3}"
  done
fi
if want proxy; then
  echo
  echo "## Capture proxy"
  bash bench/proxy/run_bench.sh "$PWD/$BUILD/src/cli/sitegrab"
fi
if want keepalive; then
  echo
  echo "## Capture proxy per request, kept-open connections (wrk)"
  bash bench/proxy/run_keepalive_bench.sh "$PWD/$BUILD/src/cli/sitegrab"
fi
if want https; then
  echo
  echo "## HTTPS recording"
  bash bench/proxy/run_https_bench.sh "$PWD/$BUILD/src/cli/sitegrab"
fi
if want preview; then
  echo
  echo "## Preview server"
  BUILD_DIR=$PWD/$BUILD REBUILD=0 bash bench/preview/run.sh
fi
if want preview-keepalive; then
  echo
  echo "## Preview servers, kept-open connections (wrk) and a 1 GiB file"
  SG_SKIP_BUILD=1 BUILD_DIR=$PWD/$BUILD bash bench/speed_preview.sh
fi
echo
echo "# done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
