# Shared by the window runs under Xvfb: on top of e2e_common.sh (tools, work folder $T
# and its clean-up, failures, waiting, free ports), a private display, finding a window,
# a loopback origin for $T/site, and the main window with a headless browser.
#   source xvfb_common.sh NAME TOOL...    (exits 77 when a tool is missing)
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh" "$@"
# A private Xvfb (1024 x 768), its number chosen by Xvfb itself.
start_xvfb() {
  exec 5>"$T/display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$T/xvfb.log" 2>&1 &
  PIDS+=($!)
  wait_for "$T/display" "[0-9]" 20 || fail "Xvfb did not start"
  export DISPLAY=:$(head -n 1 "$T/display")
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}
# The first visible window whose title matches, within seconds; its id on stdout.
find_window() {  # title, seconds
  local i w
  for ((i = 0; i < $2 * 10; i++)); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
# Serves $T/site with python's server on $ORIGIN_PORT; SITE names it.
serve_site() {
  python3 -u -m http.server "$ORIGIN_PORT" --bind 127.0.0.1 --directory "$T/site" >"$T/origin.log" 2>&1 &
  PIDS+=($!)
  wait_for "$T/origin.log" "Serving HTTP" 10 || fail "the origin did not start"
  SITE=127.0.0.1:$ORIGIN_PORT
}
# The main window of $SITEGRAB, with headless Chromium through its capture proxy as the
# browser it opens (the page it loads lands in $T/dom.html); sets PROXY_PORT,
# PREVIEW_PORT, APP (the program's pid) and W (its window).
start_window_with_browser() {
  PROXY_PORT=$(free_port)
  PREVIEW_PORT=$(free_port)
  cat >"$T/browser.sh" <<SH
#!/usr/bin/env bash
exec chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$T/chrome" \
  --proxy-server=http://127.0.0.1:$PROXY_PORT --proxy-bypass-list='<-loopback>' --dump-dom "\$@" >"$T/dom.html" 2>"$T/chromium.log"
SH
  chmod +x "$T/browser.sh"
  export SITEGRAB_BROWSER=$T/browser.sh SITEGRAB_SITEPREVIEW=$SITEPREVIEW
  "$SITEGRAB" gui --proxy-port "$PROXY_PORT" --preview-port "$PREVIEW_PORT" >"$T/sitegrab.log" 2>&1 &
  APP=$!
  PIDS+=("$APP")
  W=$(find_window "澄岚整站下载工具V7.6" 30) || fail "the window did not open"
  sleep 1
}
