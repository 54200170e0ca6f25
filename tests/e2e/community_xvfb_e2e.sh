#!/usr/bin/env bash
# The community side end to end under Xvfb: sitegrab-hub on free loopback ports, a few
# sites reported to it, sitegrab's window pointed at it through the settings file. The
# chat button joins, a line typed into the chat input comes back through the relay (and
# reaches a second participant played by a script), the list page shows the reported
# sites, and "建议" opens the about window. Screenshots go to $SG_SHOTS (when set).
#   community_xvfb_e2e.sh SITEGRAB SITEGRAB_HUB
set -u
SITEGRAB=$1
HUB=$2
source "$(dirname "$0")/xvfb_common.sh" sg-com Xvfb xdotool import python3 curl
free_udp() { python3 -c 'import socket; s=socket.socket(type=socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
shot() { [ -n "${SG_SHOTS:-}" ] && mkdir -p "$SG_SHOTS" && import -display "$DISPLAY" -window root "$SG_SHOTS/$1.png"; }

export XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run HOME=$T/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$T/save" "$XDG_CONFIG_HOME/sitegrab"
chmod 700 "$XDG_RUNTIME_DIR"

# The community server and a few reported sites.
"$HUB" --udp 0 --http 0 --db "$T/hub.sqlite" >"$T/hub.log" 2>&1 &
PIDS+=($!)
wait_for "$T/hub.log" "statistics http" 10 || fail "the hub did not start"
UDP=$(sed -n 's/.*chat udp \([0-9]*\),.*/\1/p' "$T/hub.log")
HTTP=$(sed -n 's/.*statistics http \([0-9]*\) .*/\1/p' "$T/hub.log")
for site in www.example.com www.example.com docs.example.org wiki.example.net www.example.com; do
  curl -s "http://127.0.0.1:$HTTP/c.asp?nr=$site" >/dev/null
done
LOCAL=$(free_udp)
printf '[config]\r\nsave=%s\r\n[community]\r\nchat_server=127.0.0.1\r\nchat_port=%s\r\nchat_local_port=%s\r\nstats_server=127.0.0.1:%s\r\ncontact=sitegrab@localhost\r\n' \
  "$T/save" "$UDP" "$LOCAL" "$HTTP" >"$XDG_CONFIG_HOME/sitegrab/Chenglan.ini"

# A second participant: joins, says one line once it has heard another, and records all.
python3 -u - "$UDP" >"$T/peer.log" 2>&1 <<'PY' &
import socket, sys, time
s = socket.socket(type=socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
hub = ("127.0.0.1", int(sys.argv[1]))
s.sendto(b"\x01" + bytes(16), hub)  # a padded join; the hub answers with a token to send back
s.settimeout(1)
said = False
end = time.time() + 120
while time.time() < end:
    try:
        data, _ = s.recvfrom(20480)
    except socket.timeout:
        s.sendto(b"\x03", hub)
        continue
    if data[:1] == b"\x04":
        s.sendto(b"\x01" + data[1:], hub)
        continue
    print("got", data[:1].hex(), data[1:].decode("gbk", "replace"))
    if data[:1] == b"\xfe" and not said and "peer|" not in data.decode("gbk", "replace"):
        s.sendto(b"\xfe" + "小李|你好，我也在下载这个网站".encode("gbk"), hub)
        said = True
PY
PIDS+=($!)

start_xvfb

"$SITEGRAB" gui --proxy-port "$(free_port)" --preview-port "$(free_port)" >"$T/sitegrab.log" 2>&1 &
PIDS+=($!)
W=$(find_window "澄岚整站下载工具V7.6" 20) || fail "the window did not open"
sleep 1
click() { xdotool mousemove --window "$W" "$1" "$2" click 1; sleep 0.4; }

click 272 329           # "关闭公告"
click 179 337           # "互动": the panel shows and the chat is joined
wait_for "$T/peer.log" "got 01" 10 || fail "the join was not announced to the other participant"
click 294 243           # the chat input
xdotool type --window "$W" --delay 30 "hello from the window"
xdotool key --window "$W" Return
wait_for "$T/peer.log" "hello from the window" 10 || fail "the line did not reach the other participant"
sleep 1.5
shot chat-panel
click 190 64            # the page "其它人正在下载"
sleep 1
shot download-list
click 548 394           # "建议"
sleep 1
A=$(xdotool search --name "关于澄岚" 2>/dev/null | head -n 1)
[ -n "$A" ] || fail "the about window did not open"
shot about-window
xdotool key Escape
sleep 0.5
curl -s "http://127.0.0.1:$HTTP/c.asp?s=0&t=1" | grep -q "www.example.com,3" || fail "the list page lost a report"
echo "PASS"
