#!/usr/bin/env bash
# The crawl benchmark at a million pages: sitegrab, then wget2 (ended after 30 minutes
# when it takes longer), one round. The site takes about 8 GB and each copy as much
# again; a copy is deleted once counted, the site at the end.
#
#   bench/crawler/million.sh [PAGES]     (default 1000000)
#
# SG_CRAWL_TOOLS and SG_CRAWL_TIMEOUT (seconds) change the tools and the time limit.
set -euo pipefail
cd "$(dirname "$0")"
export SG_CRAWL_TOOLS=${SG_CRAWL_TOOLS:-sitegrab wget2}
export SG_CRAWL_TIMEOUT=${SG_CRAWL_TIMEOUT:-1800}
exec ./run.sh "${1:-1000000}" 1
