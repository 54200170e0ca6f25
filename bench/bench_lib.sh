# Pieces the bench scripts share; sourced after `set -euo pipefail`.
#
#   bench_work NAME   makes $work (/tmp/sg-NAME.XXXXXX, readable by nginx's workers) and an
#                     empty pids array; on exit every process in pids is stopped and waited
#                     for, and $work removed.

bench_work() {
  work=$(mktemp -d "/tmp/sg-$1.XXXXXX")
  chmod 755 "$work"  # nginx workers run as an unprivileged user
  pids=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Waits up to 20 s for something to listen on a loopback port.
wait_port() {
  for _ in $(seq 1 400); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2; return 1
}
now() { date +%s.%N; }
# utime + stime of a process, in clock ticks and in seconds; its peak RSS in MiB.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }
peak_mib() { awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }
# The median of numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { echo "scale=2; $1 / $2" | bc | sed 's/^\./0./'; }
# The smaller of a running minimum (empty at first) and a new value.
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
