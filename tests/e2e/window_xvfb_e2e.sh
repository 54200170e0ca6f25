#!/usr/bin/env bash
# The window end to end under Xvfb: sitegrab opens its window, the address of a loopback
# site is typed, "现在开始" starts a capture with a headless Chromium that uses the proxy,
# the window docks, "还原窗口" brings it back, "完成下载" finishes; the stored files and
# the cleared proxy setting are checked. Screenshots of the start form, the docked strip
# and the capture panel are kept in $SG_SHOTS (when set).
#   window_xvfb_e2e.sh SITEGRAB SITEPREVIEW
set -u
SITEGRAB=$1
SITEPREVIEW=$2
source "$(dirname "$0")/xvfb_common.sh" sg-win Xvfb xdotool import chromium python3 curl
shot() { [ -n "${SG_SHOTS:-}" ] && mkdir -p "$SG_SHOTS" && import -display "$DISPLAY" -window root "$SG_SHOTS/$1.png"; }

export XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run HOME=$T/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$T/site/sub" "$T/save" "$XDG_CONFIG_HOME/sitegrab"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[config]\r\nsave=%s\r\n' "$T/save" >"$XDG_CONFIG_HOME/sitegrab/Chenglan.ini"

start_xvfb

# The loopback site.
ORIGIN_PORT=$(free_port)
cat >"$T/site/index.html" <<HTML
<!DOCTYPE html><html><head><title>home</title><link rel="stylesheet" href="/style.css"></head>
<body><p>MARK-HOME</p><img src="/sub/pic.png"><a href="/sub/two.html">two</a></body></html>
HTML
printf 'body{color:#333}\n' >"$T/site/style.css"
printf '\x89PNG\r\n\x1a\n' >"$T/site/sub/pic.png"
serve_site
start_window_with_browser
shot 1-start-form
click() { xdotool mousemove --window "$W" "$1" "$2" click 1; sleep 0.3; }
geometry() { xdotool getwindowgeometry "$W"; }

click 272 329             # "关闭公告" (announcement panel at 48,41)
click 267 204             # the address box
xdotool key --window "$W" ctrl+a
xdotool type --window "$W" --delay 20 "http://$SITE/index.html"
sleep 0.3
shot 2-address
click 364 337             # "现在开始"

# The pages come through the proxy and are stored; the window docks meanwhile.
SITE_FOLDER=$T/save/127.0.0.1_$ORIGIN_PORT
STORE=
for ((i = 0; i < 600; i++)); do
  # A host with a port is filed under a folder named after the host.
  for s in "$SITE_FOLDER" "$SITE_FOLDER/127.0.0.1"; do
    [ -f "$s/index.html" ] && [ -f "$s/sub/pic.png" ] && STORE=$s
  done
  [ -n "$STORE" ] && break
  sleep 0.1
done
[ -n "$STORE" ] || fail "the pages were not stored ($(ls -R "$T/save" | head -20))"
# The browser writes the page out once it has loaded, which may be after the files are stored.
wait_for "$T/dom.html" MARK-HOME 30 || fail "the browser did not get the page"
# The window docks once the capture has started; on a busy machine that may take a while.
for ((i = 0; i < 150; i++)); do
  geometry >"$T/docked.geom"
  grep -q "Position: -498," "$T/docked.geom" && break
  sleep 0.1
done
grep -q "Position: -498," "$T/docked.geom" || fail "the window did not dock: $(cat "$T/docked.geom")"
grep -q "Geometry: 573x272" "$T/docked.geom" || fail "the docked window is not 573x272: $(cat "$T/docked.geom")"
shot 3-docked
REG=$XDG_CONFIG_HOME/sitegrab/registry.txt
grep -a -P '\tProxyServer\t' "$REG" | grep -q "127.0.0.1:$PROXY_PORT" || fail "the capture did not set the proxy"
[ -f "$SITE_FOLDER/url.txt" ] || fail "url.txt was not written into the site folder"

click 530 95              # "还原窗口" on the side bar (window coordinates)
sleep 0.5
geometry >"$T/restored.geom"
grep -q "Position: 225,167" "$T/restored.geom" || fail "the restored window is not centred: $(cat "$T/restored.geom")"
shot 4-capture-panel

click 283 324             # "完成下载"
sleep 1
shot 5-finished
# The program's registry: the Internet Settings proxy switched off and emptied again.
grep -a -q -P '^V\tHKEY_CURRENT_USER\t[^\t]*Internet Settings\tProxyEnable\tREG_DWORD\t%00%00%00%00$' "$REG" ||
  fail "the proxy setting was not switched off: $(grep -a Proxy "$REG")"
grep -a -P '\tProxyServer\t' "$REG" | grep -q "127.0.0.1:$PROXY_PORT" && fail "the proxy address was left behind"
kill "$APP"
echo "PASS: window opened, captured, docked, restored and finished"
