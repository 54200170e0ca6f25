#!/usr/bin/env bash
# The crawl window and the sitepreview dialog end to end under Xvfb. sitegrab opens its
# window; a capture of a loopback site is started (headless Chromium through the proxy),
# the window is restored and "整站下载" opens the crawl window; "分析并下载" crawls the
# site's 120 linked pages, the "批量下载" tab adds three unlinked ones, and "下载完成！"
# ends the crawl.
# Then sitepreview shows its dialog on a copy of the site. Screenshots of the crawl
# window during the crawl, of its batch tab and of the dialog are kept in $SG_SHOTS
# (when set).
#   crawl_window_xvfb_e2e.sh SITEGRAB SITEPREVIEW
set -u
SITEGRAB=$1
SITEPREVIEW=$2
source "$(dirname "$0")/xvfb_common.sh" sg-crawlwin Xvfb xdotool import chromium python3 curl
shot() { [ -n "${SG_SHOTS:-}" ] && mkdir -p "$SG_SHOTS" && import -display "$DISPLAY" -window "$2" "$SG_SHOTS/$1.png"; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }
# Answers a message box with its default button and waits until it is gone.
answer() {
  local i
  xdotool mousemove --window "$1" 20 20 key Return
  for ((i = 0; i < 50; i++)); do
    xdotool search --onlyvisible --name "信息：" 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}

export XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run HOME=$T/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$T/site/p" "$T/save" "$XDG_CONFIG_HOME/sitegrab" "$T/bin"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[config]\r\nsave=%s\r\n' "$T/save" >"$XDG_CONFIG_HOME/sitegrab/Chenglan.ini"
# Whatever the programs hand to xdg-open is written down instead of opened.
cat >"$T/bin/xdg-open" <<SH
#!/usr/bin/env bash
printf '%s\n' "\$@" >>"$T/xdg-open.log"
SH
chmod +x "$T/bin/xdg-open"
export PATH=$T/bin:$PATH

start_xvfb

# The loopback site: a start page that links 120 pages, each with an image.
ORIGIN_PORT=$(free_port)
{
  echo '<!DOCTYPE html><html><head><title>home</title></head><body><p>MARK-HOME</p>'
  for i in $(seq 1 120); do echo "<a href=\"/p/$i.html\">$i</a>"; done
  echo '</body></html>'
} >"$T/site/index.html"
for i in $(seq 1 120); do
  printf '<html><body><p>page %s</p><img src="/p/%s.png"></body></html>\n' "$i" "$i" >"$T/site/p/$i.html"
  printf '\x89PNG\r\n\x1a\n' >"$T/site/p/$i.png"
done
# Pages no link leads to: only the batch tab can queue them.
mkdir -p "$T/site/extra"
for i in 2 3 4; do printf '<html><body><p>extra %s</p></body></html>\n' "$i" >"$T/site/extra/$i.html"; done
serve_site
start_window_with_browser
click "$W" 272 329        # "关闭公告"
click "$W" 267 204        # the address box
xdotool key --window "$W" ctrl+a
xdotool type --window "$W" --delay 20 "http://$SITE/index.html"
sleep 0.3
click "$W" 364 337        # "现在开始"

SITE_FOLDER=$T/save/127.0.0.1_$ORIGIN_PORT
for ((i = 0; i < 600; i++)); do
  [ -f "$SITE_FOLDER/url.txt" ] && grep -q MARK-HOME "$T/dom.html" 2>/dev/null && break
  sleep 0.1
done
grep -q MARK-HOME "$T/dom.html" || fail "the capture did not start"
wait_geometry() {  # size, seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    xdotool getwindowgeometry "$W" 2>/dev/null | grep -q "Geometry: $1" && return 0
    sleep 0.1
  done
  return 1
}
wait_geometry 573x272 30 || fail "the window did not dock"
sleep 0.5
click "$W" 530 95         # "还原窗口" on the docked side bar
wait_geometry 573x433 30 || fail "the window was not restored"
sleep 0.5
C=
for attempt in 1 2 3; do
  click "$W" 385 242      # "整站下载" in the capture panel
  C=$(find_window "分析下载网站所有页面" 10) && break
done
[ -n "$C" ] || fail "the crawl window did not open"
sleep 0.5
xdotool getwindowgeometry "$C" >"$T/crawl.geom"
grep -q "Geometry: 525x368" "$T/crawl.geom" || fail "the crawl window is not 525x368: $(cat "$T/crawl.geom")"
# Two threads: the crawl (its 200 ms pauses) outlasts the batch entry below, which must
# land while it runs; it completes on the first timer tick after its work is done.
click "$C" 82 27          # "线程:"
xdotool key --window "$C" ctrl+a
xdotool type --window "$C" --delay 10 "2"
click "$C" 446 27         # "分析并下载"
sleep 1.5
shot crawl-running "$C"
# The batch tab while the crawl runs: a series of three pages that nothing links to.
click "$C" 120 68         # the "批量下载" tab
click "$C" 300 115        # "地址:"
xdotool type --window "$C" --delay 10 "$SITE/extra/{*}.html"
click "$C" 170 175        # "数字开始:"
xdotool type --window "$C" --delay 10 "1"
click "$C" 420 175        # "数字结束:"
xdotool type --window "$C" --delay 10 "4"
shot crawl-batch-tab "$C"
click "$C" 438 253        # "添加"
B=$(find_window "信息：" 20) || fail "no message after 添加"
sleep 0.3
answer "$B" || fail "the 添加 message did not close"
click "$C" 50 68          # back to "下载信息"

# The crawl completes: every page and image lands in the site folder, then the box.
D=
for ((i = 0; i < 1200; i++)); do
  D=$(xdotool search --onlyvisible --name "信息：" 2>/dev/null | head -n 1)
  [ -n "$D" ] && break
  sleep 0.1
done
[ -n "$D" ] || fail "the crawl did not complete"
shot crawl-done-message root
answer "$D" || fail "the completion message did not close"
shot crawl-done "$C"
STORE=$SITE_FOLDER
[ -f "$STORE/p/120.html" ] || STORE=$SITE_FOLDER/127.0.0.1
n=$(ls "$STORE/p" 2>/dev/null | grep -c '\.html$')
[ "$n" -ge 120 ] || fail "only $n pages were stored ($(ls "$STORE" | head))"
for i in 2 3 4; do
  grep -q "extra $i" "$STORE/extra/$i.html" 2>/dev/null || fail "the batch page extra/$i.html was not stored"
done
kill "$APP"

# The sitepreview that the capture placed into the site folder shows its dialog, on a
# free port, and opens the browser on it.
[ -x "$SITE_FOLDER/sitepreview" ] || fail "the capture did not place sitepreview into the site folder"
SP_PORT=$(free_port)
# It starts the browser the main window would: with none of the user's own set, xdg-open.
(cd "$SITE_FOLDER" && exec env -u SITEGRAB_BROWSER -u BROWSER ./sitepreview --port "$SP_PORT") >"$T/sitepreview.log" 2>&1 &
PIDS+=($!)
P=$(find_window "澄岚整站下载器-网站调试" 20) || fail "the sitepreview dialog did not open"
sleep 1
shot sitepreview-dialog "$P"
wait_for "$T/xdg-open.log" "http://127.0.0.1:$SP_PORT/" 10 || fail "the dialog did not open the site"
curl -s "http://127.0.0.1:$SP_PORT/p/7.html" | grep -q "page 7" || fail "sitepreview does not serve the copy"
# Without a display the same program serves headless and says so in one line.
SP2_PORT=$(free_port)
(cd "$SITE_FOLDER" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ./sitepreview --port "$SP2_PORT") \
  >"$T/headless.out" 2>"$T/headless.log" &
PIDS+=($!)
wait_for "$T/headless.out" "^http://127.0.0.1:$SP2_PORT/" 20 || fail "sitepreview did not serve without a display"
[ "$(wc -l <"$T/headless.log")" -eq 1 ] && grep -q "no display" "$T/headless.log" ||
  fail "the headless start did not say so in one line: $(cat "$T/headless.log")"
echo "PASS: crawl window crawled, took a batch and completed; sitepreview dialog served the copy"
