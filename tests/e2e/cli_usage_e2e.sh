#!/usr/bin/env bash
# The capture and serve commands: usage errors, help, and an address that is refused
# before anything is written.
#   cli_usage_e2e.sh SITEGRAB
set -u
SITEGRAB=$1
T=$(mktemp -d /tmp/sg-cli.XXXXXX)
trap 'rm -rf "$T"' EXIT
export XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run HOME=$T/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$T/save"
fail() { echo "FAIL: $*"; exit 1; }

expect_status() {  # status, then the command
  local want=$1
  shift
  timeout 60 "$@" >"$T/out" 2>"$T/err" </dev/null
  local rc=$?
  [ $rc -eq "$want" ] || { cat "$T/out" "$T/err"; fail "'$*' ended with $rc, not $want"; }
}

expect_status 2 "$SITEGRAB" capture
expect_status 2 "$SITEGRAB" capture --proxy-port 70000 www.example.com
expect_status 2 "$SITEGRAB" capture --preview-port x www.example.com
expect_status 2 "$SITEGRAB" capture --bogus www.example.com
expect_status 2 "$SITEGRAB" capture a.example.com b.example.com
expect_status 2 "$SITEGRAB" serve
expect_status 2 "$SITEGRAB" serve --port -1 www.example.com
expect_status 0 "$SITEGRAB" capture --help
grep -q -- "--no-system-proxy" "$T/out" || fail "capture --help does not document its options"
expect_status 0 "$SITEGRAB" serve --help
grep -q -- "--offline" "$T/out" || fail "serve --help does not document its options"
expect_status 0 "$SITEGRAB" --help
for c in capture serve; do grep -q "^  $c " "$T/out" || fail "sitegrab --help does not list $c"; done

# An address without a dot is refused: nothing is written below the save folder.
expect_status 1 "$SITEGRAB" capture nodot --no-system-proxy --no-browser --proxy-port 0 --preview-port 0 \
  --save-folder "$T/save"
grep -q "请输入正确的域名!" "$T/err" || fail "the refused address was not reported"
[ -z "$(ls -A "$T/save")" ] || fail "something was written into the save folder"
# The instance lock belongs to the window and to capture: while another holder keeps it,
# serve and crawl still run (and never say that a copy is open already).
mkdir -p "$XDG_RUNTIME_DIR/sitegrab"
exec 9>"$XDG_RUNTIME_DIR/sitegrab/CHENGLAN.lock"
flock -n 9 || fail "the test could not take the instance lock"
mkdir -p "$T/save/www.example.com"
"$SITEGRAB" serve --offline --port 0 --save-folder "$T/save" www.example.com >"$T/serve.out" 2>"$T/serve.err" </dev/null 9>&- &
SERVE=$!
for _ in $(seq 1 100); do
  grep -q "^preview: " "$T/serve.out" && break
  kill -0 $SERVE 2>/dev/null || break
  sleep 0.1
done
grep -q "^preview: " "$T/serve.out" || { cat "$T/serve.out" "$T/serve.err"; fail "serve did not start while the lock was held"; }
kill $SERVE
wait $SERVE
# A port nobody listens on: the start page fails at once and the crawl completes.
expect_status 0 "$SITEGRAB" crawl http://127.0.0.1:9/ --delay-ms 0 --threads 1 --save-folder "$T/save" 9>&-
grep -q "下载完成！" "$T/out" || { cat "$T/out" "$T/err"; fail "crawl did not complete while the lock was held"; }
! grep -q "已经打开过了" "$T/out" "$T/err" "$T/serve.out" "$T/serve.err" || fail "serve or crawl refused to run beside the lock holder"
exec 9>&-
echo PASS
