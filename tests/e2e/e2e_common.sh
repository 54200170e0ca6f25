# Shared by the end-to-end runs: the tools they need, a work folder $T with its clean-up
# (every pid in PIDS is ended, the folder removed unless SG_KEEP is set), a failure that
# shows the tails of the run's .out and .log files, waiting for a line in a file, and free
# loopback ports.
#   source e2e_common.sh NAME TOOL...    (exits 77 when a tool is missing)
sg_name=$1
shift
for tool in "$@"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
T=$(mktemp -d "/tmp/$sg_name.XXXXXX")
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "${SG_KEEP:-}" ] || rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$T"/*.out "$T"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done
  exit 1
}
wait_for() {  # file, pattern, seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
