#!/usr/bin/env bash
# Our web archive replayed by a real archive player: three pages of the PostgreSQL
# manual (Debian's postgresql-doc, served by nginx) are crawled with --warc, the origin
# is stopped, and ReplayWeb.page (its ui.js and sw.js, served on loopback with the
# archive) shows each page in headless Chromium: with its title, its style sheet's rules,
# its SVG figure, and its text. Screenshots are kept with SG_KEEP=1 for looking at.
# Skipped (77) without nginx, node, chromium, the manual, or the player's files
# ($REPLAYWEBPAGE_DIR holding ui.js and sw.js, e.g. the unpacked npm package
# `replaywebpage`: npm pack replaywebpage && tar xzf replaywebpage-*.tgz).
#   replay_e2e.sh SITEGRAB SOURCE_DIR
set -u
SITEGRAB=$1
SRC=$2
RWP=${REPLAYWEBPAGE_DIR:-/tmp/replaywebpage/package}
source "$(dirname "$0")/e2e_common.sh" sg-replay nginx node chromium python3 curl
DOC=$(ls -d /usr/share/doc/postgresql-doc-*/html 2>/dev/null | head -n 1)
[ -n "$DOC" ] && [ -f "$DOC/storage-page-layout.html" ] || { echo "SKIP: postgresql-doc is not installed"; exit 77; }
[ -f "$RWP/ui.js" ] && [ -f "$RWP/sw.js" ] || { echo "SKIP: no ReplayWeb.page ui.js/sw.js in $RWP"; exit 77; }
chmod 755 "$T"
export XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$HOME" "$T/www/replay" "$T/nginx/tmp"
cp "$RWP/ui.js" "$T/www/" && cp "$RWP/sw.js" "$T/www/replay/"
cat >"$T/www/view.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><script src="./ui.js"></script>
<style>html,body{margin:0;height:100%}replay-web-page{display:block;height:100vh}</style></head>
<body><script>
const p = new URLSearchParams(location.search);
const e = document.createElement("replay-web-page");
e.setAttribute("source", new URL(p.get("source"), location.href).href);
e.setAttribute("url", p.get("url"));
e.setAttribute("replayBase", "./replay/");
e.setAttribute("embed", "replayonly");
document.body.appendChild(e);
</script></body></html>
HTML

ORIGIN_PORT=$(free_port)
PLAYER_PORT=$(free_port)
nginx_conf() {  # $1: port, $2: root
  cat <<CONF
worker_processes 1;
daemon off;
error_log $T/nginx/error-$1.log warn;
pid $T/nginx/nginx-$1.pid;
events { worker_connections 64; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $T/nginx/tmp; proxy_temp_path $T/nginx/tmp; fastcgi_temp_path $T/nginx/tmp;
  uwsgi_temp_path $T/nginx/tmp; scgi_temp_path $T/nginx/tmp;
  server { listen 127.0.0.1:$1; root $2; }
}
CONF
}
nginx_conf "$ORIGIN_PORT" "$DOC" >"$T/nginx/origin.conf"
nginx_conf "$PLAYER_PORT" "$T/www" >"$T/nginx/player.conf"
nginx -p "$T/nginx" -c "$T/nginx/origin.conf" 2>"$T/origin-nginx.log" &
ORIGIN_PID=$!
PIDS+=("$ORIGIN_PID")
nginx -p "$T/nginx" -c "$T/nginx/player.conf" 2>"$T/player-nginx.log" &
PIDS+=("$!")
ORIGIN=http://127.0.0.1:$ORIGIN_PORT
for _ in $(seq 1 100); do curl -fsS -o /dev/null "$ORIGIN/index.html" 2>/dev/null && break; sleep 0.1; done

# Three pages, each with its style sheet and an SVG figure; one archive of the three
# crawls (gzip members follow each other, as the format allows).
PAGES="storage-page-layout.html gin-implementation.html geqo-intro2.html"
for page in $PAGES; do
  "$SITEGRAB" crawl "$ORIGIN/$page" --depth 1 --threads 2 --delay-ms 0 --save-folder "$T/crawl-$page" \
    --warc "$T/$page.warc.gz" -q >"$T/crawl.out" 2>"$T/crawl.log"
  [ -s "$T/$page.warc.gz" ] || fail "the crawl of $page wrote no archive"
  cat "$T/$page.warc.gz" >>"$T/www/site.warc.gz"
done
kill "$ORIGIN_PID"  # replayed from the archive alone
wait "$ORIGIN_PID" 2>/dev/null
curl -fsS -o /dev/null "$ORIGIN/index.html" 2>/dev/null && fail "the origin still answers"

VIEWS=()
for page in $PAGES; do
  VIEWS+=("http://127.0.0.1:$PLAYER_PORT/view.html?source=site.warc.gz&url=$ORIGIN/$page")
done
node "$SRC/tests/e2e/replay_check.mjs" chromium "$T/profile" "$T/replay-" "${VIEWS[@]}" >"$T/replay.out" 2>"$T/replay.log" ||
  fail "the replay check did not run"
n=0
for page in $PAGES; do
  n=$((n + 1))
  line=$(grep -F "url=$ORIGIN/$page\"" "$T/replay.out")
  python3 - "$line" "$DOC/$page" <<'PY' || fail "$page was not replayed whole: $line"
import json, re, sys
seen = json.loads(sys.argv[1])
title = re.search(r"<title>(.*?)</title>", open(sys.argv[2], encoding="utf-8").read(), re.S).group(1).strip()
ok = (seen.get("title") == title and seen.get("rules", 0) > 10 and seen.get("images", 0) >= 1
      and seen.get("loaded") == seen.get("images") and seen.get("text", 0) > 500)
sys.exit(0 if ok else 1)
PY
  [ -s "$T/replay-$n.png" ] || fail "no screenshot of $page"
done
echo "PASS: ReplayWeb.page replayed $(echo $PAGES | wc -w) pages of our archive with their style sheets and figures$([ -n "${SG_KEEP:-}" ] && echo "; screenshots: $T/replay-*.png")"
