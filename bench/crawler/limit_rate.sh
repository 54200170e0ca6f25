#!/usr/bin/env bash
# --limit-rate benchmark: serves FILES files of SIZE KiB each from a loopback server and
# copies them with `sitegrab crawl --limit-rate LIMIT --threads THREADS`, then prints the
# bytes received, the wall time and the average rate against the limit.
#
#   bench/crawler/limit_rate.sh [LIMIT] [THREADS] [FILES] [SIZE_KIB]   (defaults 1M 8 40 256)
#
# The program is SG_SITEGRAB, else build/release's, else build/debug's. Needs python3.
set -euo pipefail
cd "$(dirname "$0")/../.."
LIMIT=${1:-1M}
THREADS=${2:-8}
FILES=${3:-40}
SIZE_KIB=${4:-256}
SITEGRAB=${SG_SITEGRAB:-}
if [ -z "$SITEGRAB" ]; then
  for b in build/release build/debug; do
    if [ -x "$b/src/cli/sitegrab" ]; then SITEGRAB=$PWD/$b/src/cli/sitegrab; break; fi
  done
fi
[ -x "$SITEGRAB" ] || { echo "no sitegrab program: build one or set SG_SITEGRAB" >&2; exit 1; }

WORK=$(mktemp -d /tmp/sg-rate-bench.XXXXXX)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/site"
{
  echo "<html><body>"
  for i in $(seq 0 $((FILES - 1))); do echo "<a href=\"f$i.bin\">f$i</a>"; done
  echo "</body></html>"
} > "$WORK/site/index.html"
for i in $(seq 0 $((FILES - 1))); do head -c $((SIZE_KIB * 1024)) /dev/urandom > "$WORK/site/f$i.bin"; done

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$WORK/site" >/dev/null 2>&1 &
SERVER_PID=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$PORT),1)" 2>/dev/null && break
  sleep 0.1
done

LIMIT_BYTES=$(python3 -c "
s='$LIMIT'; m={'k':1024,'m':1024**2,'g':1024**3}
print(int(s[:-1])*m[s[-1].lower()] if s[-1].lower() in m else int(s))")
START=$(date +%s.%N)
"$SITEGRAB" crawl "http://127.0.0.1:$PORT/" --limit-rate "$LIMIT" --threads "$THREADS" --delay-ms 0 \
  --save-folder "$WORK/out" -q || true
END=$(date +%s.%N)
BYTES=$(find "$WORK/out" -name '*.bin' -printf '%s\n' | awk '{s+=$1} END {print s+0}')
python3 - "$BYTES" "$START" "$END" "$LIMIT_BYTES" "$THREADS" <<'PY'
import sys
b, start, end, limit, threads = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
secs = end - start
rate = b / secs if secs > 0 else 0
print(f"threads {threads}: {b} bytes in {secs:.2f} s: {rate/1024:.1f} KiB/s average, "
      f"limit {limit/1024:.1f} KiB/s ({100*rate/limit:.1f} % of the limit)")
PY
