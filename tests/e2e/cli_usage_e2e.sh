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
echo PASS
