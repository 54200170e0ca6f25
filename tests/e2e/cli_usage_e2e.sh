#!/usr/bin/env bash
# The command lines of the programs: help and version of every program and command, usage
# errors named with a hint and status 2, and an address that is refused before anything
# is written. The programs other than sitegrab are checked when they are given.
# SG_EXPECTED_VERSION, when set, is the build's version that every --version must say.
#   cli_usage_e2e.sh SITEGRAB [SITEPREVIEW [SITEGRAB_HUB]]
set -u
SITEGRAB=$1
SITEPREVIEW=${2:-}
HUB=${3:-}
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

# Help and version need no display and print on stdout alone.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
cp "$T/out" "$T/program-help"
COMMANDS=$(sed -n 's/^  \([a-z-]*\) \[options\].*/\1/p' "$T/program-help")
for c in ca capture capture-proxy crawl serve; do
  grep -qx "$c" <<<"$COMMANDS" || fail "sitegrab --help does not list $c"
done
expect_help() {  # the usage line, then the command
  local usage=$1
  shift
  expect_status 0 "$@"
  head -n 1 "$T/out" | grep -q "^usage: $usage " || { cat "$T/out"; fail "'$*' does not start with its usage line"; }
  grep -q -- "--help" "$T/out" || fail "'$*' does not list --help"
  [ ! -s "$T/err" ] || { cat "$T/err"; fail "'$*' wrote to stderr"; }
}
# Every program and command says one version, the build's.
VERSION=${SG_EXPECTED_VERSION:-}
if [ -z "$VERSION" ]; then
  expect_status 0 "$SITEGRAB" --version
  VERSION=$(sed -n 's/^sitegrab //p' "$T/out")
fi
expect_version() {  # the program's name, then the command
  local name=$1
  shift
  for flag in --version -V; do
    expect_status 0 "$@" $flag
    [ "$(cat "$T/out")" = "$name $VERSION" ] || { cat "$T/out"; fail "'$* $flag' does not say '$name $VERSION'"; }
    [ ! -s "$T/err" ] || { cat "$T/err"; fail "'$* $flag' wrote to stderr"; }
  done
}
expect_version sitegrab "$SITEGRAB"
for c in $COMMANDS; do
  expect_help "sitegrab $c" "$SITEGRAB" "$c" --help
  grep -q -- "^  -V, --version " "$T/out" || fail "sitegrab $c --help does not list --version"
  # Every option of the command is in the program's help too.
  for option in $(grep -o -- '^  --[a-z-]*' "$T/out" | grep -v -x -- '  --help\|  --version'); do
    grep -q -- "^      $option\b" "$T/program-help" || fail "sitegrab --help does not list $c $option"
  done
  expect_help "sitegrab $c" "$SITEGRAB" "$c" -h
  expect_help "sitegrab $c" "$SITEGRAB" help "$c"
  expect_version sitegrab "$SITEGRAB" "$c"
done
expect_help sitegrab "$SITEGRAB" help
expect_help sitegrab "$SITEGRAB" -h
grep -qx "[0-9][0-9.]*" <<<"$VERSION" || fail "sitegrab --version says no version number: '$VERSION'"
for program in "$SITEPREVIEW" "$HUB"; do
  [ -n "$program" ] || continue
  name=$(basename "$program")
  expect_help "$name" "$program" --help
  expect_help "$name" "$program" -h
  expect_version "$name" "$program"
done

expect_usage_error() {  # the problem, the hint's command, then the command
  local problem=$1 hint=$2
  shift 2
  expect_status 2 "$@"
  grep -qF -- "$problem" "$T/err" || { cat "$T/err"; fail "'$*' does not say '$problem'"; }
  grep -qxF -- "try '$hint --help'" "$T/err" || { cat "$T/err"; fail "'$*' gives no hint"; }
  [ ! -s "$T/out" ] || { cat "$T/out"; fail "'$*' wrote to stdout"; }
}
expect_usage_error "unknown command 'bogus'" sitegrab "$SITEGRAB" bogus
expect_usage_error "unknown option --bogus" sitegrab "$SITEGRAB" --bogus
expect_usage_error "unknown command 'bogus'" sitegrab "$SITEGRAB" help bogus
expect_usage_error "sitegrab crawl: --depth needs a number" "sitegrab crawl" "$SITEGRAB" crawl http://127.0.0.1:9/ --depth
expect_usage_error "--depth needs a number" "sitegrab crawl" "$SITEGRAB" crawl http://127.0.0.1:9/ --depth=x
expect_usage_error "unknown option --dep" "sitegrab crawl" "$SITEGRAB" crawl http://127.0.0.1:9/ --dep 2
expect_usage_error "a URL is needed" "sitegrab crawl" "$SITEGRAB" crawl
expect_usage_error "--save-folder needs a folder" "sitegrab serve" "$SITEGRAB" serve www.example.com --save-folder
expect_usage_error "--save-folder needs a folder" "sitegrab serve" "$SITEGRAB" serve --save-folder= www.example.com
expect_usage_error "--offline takes no value" "sitegrab serve" "$SITEGRAB" serve --offline=1 www.example.com
expect_usage_error "--proxy-port needs a port number" "sitegrab capture" "$SITEGRAB" capture --proxy-port 70000 a.example
expect_usage_error "--port needs a number from 0 to 65535" "sitegrab capture-proxy" "$SITEGRAB" capture-proxy --port x
expect_usage_error "unexpected argument 'extra'" "sitegrab capture-proxy" "$SITEGRAB" capture-proxy extra
expect_usage_error "one action is needed" "sitegrab ca" "$SITEGRAB" ca
expect_usage_error "unknown action bogus" "sitegrab ca" "$SITEGRAB" ca bogus
if grep -qx gui <<<"$COMMANDS"; then
  expect_usage_error "--proxy-port needs a port number" "sitegrab gui" "$SITEGRAB" gui --proxy-port x
  expect_usage_error "unknown option --bogus" "sitegrab gui" "$SITEGRAB" gui --bogus
fi
if [ -n "$SITEPREVIEW" ]; then
  expect_usage_error "--port needs a port number" sitepreview "$SITEPREVIEW" --headless --port 70000
  expect_usage_error "unknown option --bogus" sitepreview "$SITEPREVIEW" --bogus
fi
if [ -n "$HUB" ]; then
  expect_usage_error "--udp needs a port number" sitegrab-hub "$HUB" --udp
  expect_usage_error "unexpected argument 'extra'" sitegrab-hub "$HUB" extra
fi
# The local certificate authority: eight first runs at once share one certificate and key,
# and a folder that others can write is refused with the command that fixes it.
CA_HOME=$T/ca-runs
for i in 1 2 3 4 5 6 7 8; do
  XDG_CONFIG_HOME=$CA_HOME timeout 60 "$SITEGRAB" ca path >"$T/ca.$i" 2>&1 &
done
wait
CA=$CA_HOME/sitegrab/ca
for i in 1 2 3 4 5 6 7 8; do
  [ "$(cat "$T/ca.$i")" = "$CA/sitegrab-ca.pem" ] || { cat "$T/ca.$i"; fail "ca path run $i"; }
done
if command -v openssl >/dev/null; then
  [ "$(openssl x509 -in "$CA/sitegrab-ca.pem" -noout -pubkey)" = "$(openssl pkey -in "$CA/sitegrab-ca-key.pem" -pubout)" ] ||
    fail "the certificate authority's certificate and key do not match"
fi
chmod 777 "$CA"
XDG_CONFIG_HOME=$CA_HOME expect_status 1 "$SITEGRAB" ca path
grep -q "chmod 700 $CA" "$T/err" || { cat "$T/err"; fail "an open ca folder is not refused with its fix"; }
chmod 700 "$CA"
# sitepreview on every address warns as sitegrab does and says where it listens.
if [ -n "$SITEPREVIEW" ]; then
  mkdir -p "$T/site" && echo www.example.com >"$T/site/url.txt"
  SITEPREVIEW_PATH=$(realpath "$SITEPREVIEW")
  (cd "$T/site" && exec "$SITEPREVIEW_PATH" --headless --offline --root "$T/site" --port 0 --listen 0.0.0.0) \
    >"$T/sp.out" 2>"$T/sp.err" </dev/null &
  SP_PID=$!
  for _ in $(seq 1 100); do
    grep -q "^listening on" "$T/sp.out" && break
    sleep 0.1
  done
  kill $SP_PID
  wait $SP_PID
  grep -q "^listening on 0\.0\.0\.0:[0-9]* (every address of this machine)" "$T/sp.out" || { cat "$T/sp.out" "$T/sp.err"; fail "sitepreview does not say it listens on every address"; }
  grep -q "warning: listening on 0\.0\.0\.0: anyone who can reach this address" "$T/sp.err" || { cat "$T/sp.err"; fail "sitepreview does not warn about listening on every address"; }
fi
# capture-proxy names a file it cannot write as the system writes the path (no backslashes):
# the site's folder is taken by a plain file, so the page cannot be stored.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ORIGIN_PORT=$(free_port)
PROXY_PORT=$(free_port)
mkdir -p "$T/origin" "$T/cp-save" && echo page >"$T/origin/index.html"
: >"$T/cp-save/127.0.0.1_$ORIGIN_PORT"
python3 -m http.server "$ORIGIN_PORT" --bind 127.0.0.1 --directory "$T/origin" >/dev/null 2>&1 &
ORIGIN_PID=$!
"$SITEGRAB" capture-proxy --save-folder "$T/cp-save" --site "127.0.0.1:$ORIGIN_PORT" --port "$PROXY_PORT" \
  >"$T/cp.out" 2>"$T/cp.err" </dev/null &
CP_PID=$!
for _ in $(seq 1 100); do
  grep -q "listening" "$T/cp.out" && curl -s -o /dev/null "http://127.0.0.1:$ORIGIN_PORT/" && break
  sleep 0.1
done
curl -s -o /dev/null -x "http://127.0.0.1:$PROXY_PORT" "http://127.0.0.1:$ORIGIN_PORT/index.html"
for _ in $(seq 1 50); do grep -q "cannot write" "$T/cp.err" && break; sleep 0.1; done
kill $CP_PID $ORIGIN_PID
wait $CP_PID $ORIGIN_PID 2>/dev/null
grep -q "cannot write $T/cp-save/127.0.0.1_$ORIGIN_PORT/index.html" "$T/cp.err" || { cat "$T/cp.out" "$T/cp.err"; fail "capture-proxy does not name the file it cannot write"; }
! grep -q '\\' "$T/cp.out" "$T/cp.err" || { cat "$T/cp.out" "$T/cp.err"; fail "capture-proxy prints a path with backslashes"; }
# Under the service manager the hub keeps its database in the state directory it is given.
if [ -n "$HUB" ]; then
  mkdir -p "$T/state"
  STATE_DIRECTORY=$T/state "$HUB" --udp 0 --http 0 >"$T/hub.out" 2>"$T/hub.err" </dev/null &
  HUB_PID=$!
  for _ in $(seq 1 100); do
    grep -q "statistics http" "$T/hub.out" && break
    kill -0 $HUB_PID 2>/dev/null || break
    sleep 0.1
  done
  kill $HUB_PID
  wait $HUB_PID
  [ -s "$T/state/hub.sqlite" ] || { cat "$T/hub.out" "$T/hub.err"; fail "the hub did not keep its database in STATE_DIRECTORY"; }
fi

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
# A port nobody listens on: the start page fails at once and the crawl completes, with
# the network failure's status.
expect_status 4 "$SITEGRAB" crawl http://127.0.0.1:9/ --delay-ms 0 --threads 1 --retries 0 --save-folder "$T/save" 9>&-
grep -q "all addresses handled" "$T/out" || { cat "$T/out" "$T/err"; fail "crawl did not complete while the lock was held"; }
! grep -q "已经打开过了" "$T/out" "$T/err" "$T/serve.out" "$T/serve.err" || fail "serve or crawl refused to run beside the lock holder"
exec 9>&-
echo PASS
