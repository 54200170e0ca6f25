#!/usr/bin/env bash
# Real sites that nobody on this project wrote, copied side by side with wget and HTTrack,
# each site served on loopback:
#  doc       a generated HTML documentation site from a Debian package (default: cmake-doc)
#            on nginx;
#  pgdoc     postgresql-doc's HTML manual on nginx (SVG figures in <object data>);
#  mediawiki Debian's MediaWiki on SQLite behind nginx and php-fpm, installed into the work
#            folder, with sub-pages, a category, an uploaded image and non-ASCII titles;
#            Special: pages and api.php are refused by nginx;
#  wiki      a PHP wiki whose pages are query addresses (Debian's dokuwiki) on nginx and
#            php-fpm with Debian's stock php.ini: captured through the proxy by headless
#            Chromium and crawled.
# doc, pgdoc and mediawiki are copied by `sitegrab crawl`, `wget --mirror -p --convert-links -E`
# and HTTrack; each copy is then checked offline: its links (tools/linkcheck/linkcheck.py)
# and five pages in headless Chromium with the origin blocked (tools/linkcheck/browse.mjs).
# Our copy is viewed through `sitegrab serve --offline`, the others through a static nginx.
# One table a site: tool, files, bytes, origin requests, wall time, broken links offline,
# Chromium failures / script errors. The PHP wikis' crawled copies are also put on php-fpm
# and asked for their stored queries, which must each come back as their own page.
#
#   bench/realsite/run.sh [doc|pgdoc|mediawiki|wiki|all]
#
# Needs: nginx, php-fpm, dokuwiki, cmake-doc, postgresql-doc, mediawiki, php-sqlite3, httrack,
# wget, time, chromium, node with playwright-core (installed into tools/linkcheck/node_modules
# on first use). A site whose packages are missing is skipped with a message.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
ROOT=$PWD
WHAT=${1:-all}
case $WHAT in doc|pgdoc|mediawiki|wiki|all) ;; *) echo "usage: $0 [doc|pgdoc|mediawiki|wiki|all]"; exit 2 ;; esac
BUILD=${SG_REAL_BUILD:-build/release}
if [ -z "${SG_SKIP_BUILD:-}" ]; then
  cmake --preset release -B "$BUILD" >/dev/null && cmake --build "$BUILD" -j2 --target sitegrab >/dev/null || exit 1
fi
SITEGRAB=$ROOT/$BUILD/src/cli/sitegrab
[ -x "$SITEGRAB" ] || { echo "no sitegrab at $SITEGRAB"; exit 1; }
DOC_ROOT=${SG_DOC_ROOT:-/usr/share/doc/cmake-doc/html}
PGDOC_ROOT=$(ls -d /usr/share/doc/postgresql-doc-*/html 2>/dev/null | tail -1)
WIKI_ROOT=/usr/share/dokuwiki
MW_SHARE=/usr/share/mediawiki
CRAWL_TIMEOUT=${SG_CRAWL_TIMEOUT:-600}

WORK=$(mktemp -d /tmp/sg-real.XXXXXX)
chmod 755 "$WORK"
export XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run HOME=$WORK/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$WORK/tmp"
chmod 700 "$XDG_RUNTIME_DIR"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  [ -f "$WORK/php-fpm.pid" ] && kill "$(cat "$WORK/php-fpm.pid")" 2>/dev/null
  wait 2>/dev/null
  [ -z "${SG_KEEP_WORK:-}" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
[ -n "${SG_KEEP_WORK:-}" ] && echo "work folder: $WORK"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_http() { for _ in $(seq 1 100); do curl -fsS -o /dev/null "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
files_of() { find "$1" -type f ! -path '*/hts-cache/*' | wc -l; }
bytes_of() { du -sb --exclude=hts-cache "$1" | cut -f1; }
seconds() { awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$1"; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
# needs SITE PACKAGE...: says which package is missing, so that the site is skipped.
needs() {
  local site=$1 p
  shift
  for p in "$@"; do
    installed "$p" || { echo "== skipping $site: package $p is not installed (apt-get install $p)"; return 1; }
  done
}

# nginx serving $2 on port $1; PHP through php-fpm on port $3 when given; $4 is added to the
# server block, $5 to the PHP location.
start_nginx() {
  local port=$1 root=$2 fpm=${3:-} extra=${4:-} params=${5:-} name=nginx-$1 php=""
  if [ -n "$fpm" ]; then
    php="location ~ \.php\$ { include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name; $params fastcgi_pass 127.0.0.1:$fpm; }"
  fi
  mkdir -p "$WORK/$name"
  cat >"$WORK/$name/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $WORK/$name/error.log warn;
pid $WORK/$name/nginx.pid;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log $WORK/$name/access.log;
  client_body_temp_path $WORK/tmp; proxy_temp_path $WORK/tmp; fastcgi_temp_path $WORK/tmp;
  uwsgi_temp_path $WORK/tmp; scgi_temp_path $WORK/tmp;
  server { listen 127.0.0.1:$port; root $root; index index.html doku.php index.php; $extra $php }
}
CONF
  nginx -p "$WORK/$name" -c "$WORK/$name/nginx.conf" 2>"$WORK/$name/start.log" &
  PIDS+=($!)
  wait_http "http://127.0.0.1:$port/" || { echo "nginx on $port did not come up"; cat "$WORK/$name/start.log"; exit 1; }
}
stop_nginx() { kill "$(cat "$WORK/nginx-$1/nginx.pid")" 2>/dev/null; }

start_fpm() {
  cat >"$WORK/php-fpm.conf" <<CONF
[global]
pid = $WORK/php-fpm.pid
error_log = $WORK/php-fpm.log
daemonize = yes
[site]
user = www-data
group = www-data
listen = 127.0.0.1:$1
pm = static
pm.max_children = 4
CONF
  local fpm
  fpm=$(ls /usr/sbin/php-fpm* | head -1)
  local ini
  ini=$(ls /etc/php/*/fpm/php.ini | head -1)
  "$fpm" -y "$WORK/php-fpm.conf" -c "$ini" || exit 1
}
stop_fpm() { [ -f "$WORK/php-fpm.pid" ] && kill "$(cat "$WORK/php-fpm.pid")" 2>/dev/null; rm -f "$WORK/php-fpm.pid"; sleep 0.5; }

# playwright-core drives Debian's chromium; it is installed beside the script on first use.
PW_DIR=$ROOT/tools/linkcheck
if [ ! -d "$PW_DIR/node_modules/playwright-core" ]; then
  (cd "$PW_DIR" && npm install --no-save --no-package-lock playwright-core@1 >/dev/null 2>&1)
fi
browse() { node "$PW_DIR/browse.mjs" "$@"; }

# copy_with SITE TOOL URL ACCESS_LOG: one tool copies the site into $WORK/TOOL-SITE; its
# files, bytes, origin requests (access log lines it added) and wall time go to
# $WORK/row-TOOL-SITE. The tools skip the addresses in REJECT (a regular expression; sitegrab's
# --exclude-regex, wget's --reject-regex) and HTTRACK_FILTERS (an array of HTTrack filters), as
# nginx refuses them anyway.
copy_with() {
  local site=$1 tool=$2 url=$3 log=$4 out=$WORK/$2-$1 before rc
  mkdir -p "$out"
  before=$(wc -l <"$log")
  case $tool in
    sitegrab)
      /usr/bin/time -v -o "$out.time" timeout "$CRAWL_TIMEOUT" "$SITEGRAB" crawl "$url" --threads 10 --depth 0 \
        --delay-ms 0 --save-folder "$out" --log "$out.crawl-log" ${REJECT:+--exclude-regex "$REJECT"} \
        >"$out.log" 2>&1 ;;
    wget)
      (cd "$out" && /usr/bin/time -v -o "$out.time" timeout "$CRAWL_TIMEOUT" wget --mirror -p --convert-links -E \
        -nv -o "$out.log" -e robots=off ${REJECT:+--reject-regex "$REJECT"} "$url") ;;
    httrack)
      /usr/bin/time -v -o "$out.time" timeout "$CRAWL_TIMEOUT" httrack "$url" -O "$out" -q -c10 -%! -%c0 -A0 -s0 \
        -C0 "${HTTRACK_FILTERS[@]}" </dev/null >"$out.log" 2>&1 ;;
  esac
  rc=$?
  echo "$(files_of "$out") $(bytes_of "$out") $(($(wc -l <"$log") - before)) $(seconds "$out.time")" >"$WORK/row-$tool-$site"
  echo "$tool: exit $rc, $(awk '{print $4 " s, " $1 " files, " $2 " bytes, " $3 " origin requests"}' "$WORK/row-$tool-$site")"
  # what the origin was asked: refusals and misses, and addresses asked more than once
  tail -n +"$((before + 1))" "$log" >"$out.requests"
  echo "  answered 403: $(awk '$9 == 403' "$out.requests" | wc -l), 404: $(awk '$9 == 404' "$out.requests" | wc -l);" \
    "addresses asked more than once: $(awk '{print $7}' "$out.requests" | sort | uniq -d | wc -l)"
}

# The folder of a copy that holds the site's own paths.
site_folder() {
  case $1 in
    sitegrab) ls -d "$WORK/sitegrab-$2"/*/ | head -1 ;;
    wget) ls -d "$WORK/wget-$2"/*/ | head -1 ;;
    httrack) local d
      for d in "$WORK/httrack-$2"/*/; do [ "${d%/}" = "$WORK/httrack-$2/hts-cache" ] || { echo "$d"; break; }; done ;;
  esac
}

# check_offline SITE TOOL ORIGIN_PORT PAGE...: the copy is served as its users would view it
# (ours by `sitegrab serve --offline`, the others by a static nginx), its links are checked
# and the pages (origin paths) are loaded in Chromium with the origin blocked. The counts
# are added to $WORK/row-TOOL-SITE.
check_offline() {
  local site=$1 tool=$2 oport=$3 folder port broken shown pid="" p
  shift 3
  folder=$(site_folder "$tool" "$site")
  local origin=http://127.0.0.1:$oport
  if [ -z "$folder" ]; then
    echo "$tool copy of $site: no site folder"; echo "- -" >>"$WORK/row-$tool-$site"; return
  fi
  port=$(free_port)
  local base=http://127.0.0.1:$port
  local urls=()
  echo "-- $tool copy offline (${folder#"$WORK"/})"
  if [ "$tool" = sitegrab ]; then
    "$SITEGRAB" serve --offline --port "$port" --save-folder "$WORK/sitegrab-$site" "$origin/" >"$WORK/serve-$site.log" 2>&1 &
    pid=$!
    PIDS+=("$pid")
    wait_http "$base/${1:-}" || { echo "serve did not come up"; cat "$WORK/serve-$site.log"; }
    python3 "$PW_DIR/linkcheck.py" "$folder" "$base" "$origin" --show 10 | tee "$WORK/links-$tool-$site"
    for p in "$@"; do urls+=("$base/$p"); done
  else
    chmod -R a+rX "$WORK/$tool-$site"
    start_nginx "$port" "${folder%/}"
    python3 "$PW_DIR/linkcheck.py" "$folder" "$base" "$origin" --static --show 10 | tee "$WORK/links-$tool-$site"
    local f i=0
    while read -r f; do
      if [ "$f" = - ]; then echo "  no stored file for ${*:$((i + 1)):1}"; urls+=("$base/not-stored-$i"); else urls+=("$base/$f"); fi
      i=$((i + 1))
    done < <(python3 "$PW_DIR/pagefile.py" "$folder" "$origin" "$@")
  fi
  broken=$(sed -n 's/^broken[^:]*: \([0-9]*\) (.*/\1/p' "$WORK/links-$tool-$site")
  browse --block "$origin" "${urls[@]}" | tee "$WORK/browse-$tool-$site"
  shown=$(sed -n 's/^pages [0-9]*, failures \([0-9]*\), script errors \([0-9]*\)$/\1\/\2/p' "$WORK/browse-$tool-$site")
  echo "${broken:--} ${shown:--}" >>"$WORK/row-$tool-$site"
  if [ -n "$pid" ]; then kill "$pid"; wait "$pid" 2>/dev/null; else stop_nginx "$port"; fi
}

# One line a tool: what copy_with and check_offline recorded.
print_table() {
  local site=$1 t
  echo "== $site"
  printf '%-9s %7s %11s %9s %8s %8s %s\n' tool files bytes requests "wall s" broken "chromium failures/script errors"
  for t in sitegrab wget httrack; do
    [ -f "$WORK/row-$t-$site" ] || continue
    local cols
    read -r -a cols <<<"$(tr '\n' ' ' <"$WORK/row-$t-$site")"
    printf '%-9s %7s %11s %9s %8s %8s %s\n' "$t" "${cols[@]}"
  done
}

REJECT=''
HTTRACK_FILTERS=()
TOOLS=(sitegrab wget)
if installed httrack; then TOOLS+=(httrack); else echo "(HTTrack is not installed: its rows are left out)"; fi

# copy_site SITE URL ACCESS_LOG PAGE...: every tool copies, then every copy is checked.
copy_site() {
  local site=$1 url=$2 log=$3 t
  shift 3
  for t in "${TOOLS[@]}"; do copy_with "$site" "$t" "$url" "$log"; done
  for t in "${TOOLS[@]}"; do check_offline "$site" "$t" "${url#http://127.0.0.1:}" "$@"; done
}

run_doc() {
  needs doc nginx cmake-doc || return 0
  [ -d "$DOC_ROOT" ] || { echo "== skipping doc: no $DOC_ROOT"; return 0; }
  local port url
  port=$(free_port)
  start_nginx "$port" "$DOC_ROOT"
  url=http://127.0.0.1:$port/
  echo "== documentation site $DOC_ROOT ($(find -L "$DOC_ROOT" -type f | wc -l) files) on $url"
  copy_site doc "$url" "$WORK/nginx-$port/access.log" "" manual/cmake.1.html \
    command/add_executable.html genindex.html guide/tutorial/index.html
  echo "  sitegrab folders named \"_..\": $(find "$WORK/sitegrab-doc" -name '_..*' | wc -l)"
  stop_nginx "$port"
  print_table doc
}

# SVG figures a copy holds: files whose first bytes open an <svg> element.
svg_count() {
  local n=0 f
  while IFS= read -r -d '' f; do
    head -c 1024 "$f" | grep -q '<svg' && n=$((n + 1))
  done < <(find "$1" -type f ! -path '*/hts-cache/*' ! -name '*.html' -print0)
  echo "$n"
}

run_pgdoc() {
  needs pgdoc nginx postgresql-doc || return 0
  [ -n "$PGDOC_ROOT" ] || { echo "== skipping pgdoc: no /usr/share/doc/postgresql-doc-*/html"; return 0; }
  local port url t
  port=$(free_port)
  start_nginx "$port" "$PGDOC_ROOT"
  url=http://127.0.0.1:$port/
  echo "== PostgreSQL manual $PGDOC_ROOT ($(find -L "$PGDOC_ROOT" -type f | wc -l) files, $(svg_count "$PGDOC_ROOT") SVG figures) on $url"
  copy_site pgdoc "$url" "$WORK/nginx-$port/access.log" "" sql-select.html \
    gin-implementation.html storage-page-layout.html geqo-intro2.html
  for t in "${TOOLS[@]}"; do echo "  SVG figures in the $t copy: $(svg_count "$WORK/$t-pgdoc")"; done
  stop_nginx "$port"
  print_table pgdoc
}

# MediaWiki lives in the work folder: a farm of links to Debian's files, with its own
# LocalSettings.php, images, cache and SQLite database, found through MW_INSTALL_PATH and
# MW_CONFIG_FILE (set for the maintenance scripts and passed to php-fpm).
MW_PAGES=(
  "Main Page|A small wiki copied by three tools. [[PostgreSQL]] with its sub-page [[PostgreSQL/13]], and the page [[PostgreSQL_13]] whose name differs by one character. [[Café & Co]], [[中文页]], [[:Category:Tools]], [[Category Tools]].

[[File:Bench-logo.png|thumb|An uploaded image]]"
  "PostgreSQL|A database. Versions: [[/13|13]]. [[Category:Tools]]"
  "PostgreSQL/13|Version 13, a sub-page of [[PostgreSQL]]. [[File:Bench-logo.png]] [[Category:Tools]]"
  "PostgreSQL 13|Not a sub-page: an ordinary page next to [[PostgreSQL/13]]."
  "Category:Tools|Tools we use."
  "Category Tools|An ordinary page named like the category [[:Category:Tools]]."
  "Café & Co|A title with an accent and an ampersand. See [[中文页]]. [[Category:Tools]]"
  "中文页|中文内容。见 [[Café & Co]]。[[Category:Tools]]"
)
# The pages as the wiki links them: what a copy stores and is asked for.
MW_QUERIES=("index.php?title=Main_Page" "index.php?title=PostgreSQL" "index.php?title=PostgreSQL/13"
  "index.php?title=PostgreSQL_13" "index.php?title=Category:Tools" "index.php?title=Category_Tools"
  "index.php?title=Caf%C3%A9_%26_Co" "index.php?title=%E4%B8%AD%E6%96%87%E9%A1%B5")
MW_REFUSE='if ($request_uri ~* "Special(:|%3A)") { return 403; }
    location = /api.php { return 403; }
    location ~ ^/(cache|data|images/deleted|maintenance|includes)/ { deny all; }'

install_mediawiki() {
  local port=$1 mw=$WORK/mw e
  mkdir -p "$mw" "$WORK/mw-data"
  for e in "$MW_SHARE"/*; do
    case ${e##*/} in LocalSettings.php|images|extensions|config|cache) ;; *) ln -s "$e" "$mw/" ;; esac
  done
  mkdir -p "$mw/images" "$mw/extensions" "$mw/cache"
  export MW_INSTALL_PATH=$mw MW_CONFIG_FILE=$mw/LocalSettings.php
  php "$mw/maintenance/install.php" --dbtype=sqlite --dbpath="$WORK/mw-data" --dbname=benchwiki \
    --server="http://127.0.0.1:$port" --scriptpath="" --lang=en --pass=bench-admin-pass-1 \
    --confpath="$mw" "Bench Wiki" Admin >"$WORK/mw-install.log" 2>&1 || { tail -20 "$WORK/mw-install.log"; return 1; }
  # every page is a query address, as on many wikis without rewriting rules
  cat >>"$mw/LocalSettings.php" <<'PHP'
$wgArticlePath = '/index.php?title=$1';
$wgUsePathInfo = false;
$wgEnableUploads = true;
$wgUseInstantCommons = false;
$wgShowExceptionDetails = true;
PHP
  # a 48x48 image made here, uploaded as File:Bench-logo.png
  mkdir -p "$WORK/mw-upload"
  python3 - "$WORK/mw-upload/Bench-logo.png" <<'PY'
import struct, sys, zlib
w = h = 48
rows = b"".join(b"\0" + b"".join(bytes((x * 5, y * 5, 160)) for x in range(w)) for y in range(h))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
  php "$mw/maintenance/importImages.php" --user=Admin "$WORK/mw-upload" >>"$WORK/mw-install.log" 2>&1 || return 1
  local entry
  for entry in "${MW_PAGES[@]}"; do
    printf '%s\n' "${entry#*|}" | php "$mw/maintenance/edit.php" -u Admin -s bench "${entry%%|*}" \
      >>"$WORK/mw-install.log" 2>&1 || { echo "could not write page ${entry%%|*}"; tail -5 "$WORK/mw-install.log"; return 1; }
  done
  php "$mw/maintenance/runJobs.php" >>"$WORK/mw-install.log" 2>&1
  chown -R www-data:www-data "$WORK/mw-data" "$mw/images" "$mw/cache"
}

# check_php_copy SITE ORIGIN_URL FPM_PORT QUERY...: our crawled copy on php-fpm answers each
# stored query with its own page (the origin's title) and no script text.
check_php_copy() {
  local site=$1 url=$2 fpm=$3 folder cport ok=0 p
  shift 3
  folder=$(site_folder sitegrab "$site")
  [ -n "$folder" ] || { echo "no sitegrab copy of $site"; return; }
  chmod -R a+rX "$WORK/sitegrab-$site"
  cport=$(free_port)
  start_nginx "$cport" "${folder%/}" "$fpm"
  PHP_COPY=http://127.0.0.1:$cport
  for p in "$@"; do
    local want got
    want=$(curl -s "$url$p" | grep -o '<title>[^<]*</title>')
    got=$(curl -s "$PHP_COPY/$p")
    if [ "$(grep -o '<title>[^<]*</title>' <<<"$got" | head -1)" = "$want" ] && ! grep -q 'QUERY_STRING\|<?php' <<<"$got"; then
      ok=$((ok + 1))
    else
      echo "  $p gave $(grep -o '<title>[^<]*</title>' <<<"$got" | head -1) (want $want)"
    fi
  done
  echo "sitegrab copy on php-fpm: $ok of $# stored queries answered with their own page, no script text"
}

run_mediawiki() {
  needs mediawiki nginx php-fpm mediawiki php-sqlite3 || return 0
  local fpm port url
  port=$(free_port)
  echo "== MediaWiki $(dpkg-query -W -f='${Version}' mediawiki) on SQLite, installing into the work folder"
  local t0=$SECONDS
  install_mediawiki "$port" || { echo "== skipping mediawiki: the install failed (see above)"; return 0; }
  fpm=$(free_port)
  start_fpm "$fpm"
  start_nginx "$port" "$WORK/mw" "$fpm" "$MW_REFUSE" \
    "fastcgi_param MW_INSTALL_PATH $WORK/mw; fastcgi_param MW_CONFIG_FILE $WORK/mw/LocalSettings.php;"
  url=http://127.0.0.1:$port/
  echo "  installed with ${#MW_PAGES[@]} pages and an image in $((SECONDS - t0)) s; serving on $url"
  local title
  title=$(curl -s "${url}index.php?title=Main_Page" | grep -o '<title>[^<]*</title>')
  [ -n "$title" ] || { echo "== skipping mediawiki: its main page does not answer"; tail -5 "$WORK/php-fpm.log"; stop_nginx "$port"; stop_fpm; return 0; }
  REJECT='Special(:|%3A)|api\.php'
  HTTRACK_FILTERS=('-*Special:*' '-*Special%3A*' '-*api.php*')
  copy_site mediawiki "$url" "$WORK/nginx-$port/access.log" "${MW_QUERIES[0]}" "${MW_QUERIES[2]}" \
    "${MW_QUERIES[3]}" "${MW_QUERIES[4]}" "${MW_QUERIES[6]}"
  REJECT=''
  HTTRACK_FILTERS=()

  echo "-- sitegrab copy on the same php-fpm"
  check_php_copy mediawiki "$url" "$fpm" "${MW_QUERIES[@]}"
  local sheets=0 css=0 s
  while read -r s; do
    sheets=$((sheets + 1))
    [[ $(curl -s -o /dev/null -w '%{content_type}' "$PHP_COPY/$s") == text/css* ]] && css=$((css + 1))
  done < <(curl -s "$PHP_COPY/${MW_QUERIES[0]}" | grep -o '/load\.php?[^"]*only=styles[^"]*' | sed 's/&amp;/\&/g; s,^/,,' | sort -u)
  echo "  load.php style sheets answered as text/css: $css of $sheets"
  browse --block "$url" --shot "$WORK/mediawiki-php-copy.png" "$PHP_COPY/${MW_QUERIES[0]}" | grep -v "^      "
  echo "  screenshot of the main page from the PHP copy: $WORK/mediawiki-php-copy.png"
  stop_nginx "${PHP_COPY##*:}"
  stop_nginx "$port"
  stop_fpm
  print_table mediawiki
}

DOKU_DENY='location ~ /(data|conf|bin|inc|vendor)/ { deny all; }'
run_wiki() {
  needs wiki nginx php-fpm dokuwiki || return 0
  local fpm port url
  fpm=$(free_port)
  start_fpm "$fpm"
  port=$(free_port)
  start_nginx "$port" "$WIKI_ROOT" "$fpm" "$DOKU_DENY"
  url=http://127.0.0.1:$port/
  echo "== PHP wiki $WIKI_ROOT on $url"
  mkdir -p "$WORK/sg-wiki" "$WORK/wget-wiki" "$WORK/cap-wiki"
  /usr/bin/time -v -o "$WORK/time-sg-wiki" timeout "${SG_CRAWL_TIMEOUT:-600}" "$SITEGRAB" crawl "$url" --threads 10 --depth 0 \
    --delay-ms 0 --save-folder "$WORK/sg-wiki" --log "$WORK/crawl-log-sg-wiki" >"$WORK/log-sg-wiki" 2>&1
  echo "sitegrab crawl: exit $?, $(seconds "$WORK/time-sg-wiki") s, $(files_of "$WORK/sg-wiki") files, $(bytes_of "$WORK/sg-wiki") bytes"
  (cd "$WORK/wget-wiki" && /usr/bin/time -v -o "$WORK/time-wget-wiki" timeout 600 wget --mirror -p --convert-links \
    -E -q -e robots=off "$url" >/dev/null 2>&1)
  echo "wget --mirror:  $(seconds "$WORK/time-wget-wiki") s, $(files_of "$WORK/wget-wiki") files, $(bytes_of "$WORK/wget-wiki") bytes"

  # Capture: headless Chromium browses five pages through the proxy.
  local pport vport
  pport=$(free_port); vport=$(free_port)
  # capture ends at the end of its input: a pipe held open until the browsing is done
  mkfifo "$WORK/capture.in"
  "$SITEGRAB" capture --no-system-proxy --no-browser --proxy-port "$pport" --preview-port "$vport" \
    --save-folder "$WORK/cap-wiki" "$url" <"$WORK/capture.in" >"$WORK/capture-wiki.log" 2>&1 &
  local cap=$!
  PIDS+=("$cap")
  exec 3>"$WORK/capture.in"
  sleep 2
  local pages=("doku.php?id=start" "doku.php?id=wiki:syntax" "doku.php?id=wiki:welcome"
               "doku.php?id=playground:playground" "doku.php?id=wiki:dokuwiki")
  local urls=()
  for p in "${pages[@]}"; do urls+=("$url$p"); done
  echo "capture through the proxy:"
  browse --proxy "http://127.0.0.1:$pport" "${urls[@]}"
  exec 3>&-
  wait $cap
  echo "  captured files: $(files_of "$WORK/cap-wiki")"

  # The captured copy offline: the same five pages through `sitegrab serve --offline`.
  local sport
  sport=$(free_port)
  "$SITEGRAB" serve --offline --port "$sport" --save-folder "$WORK/cap-wiki" "$url" >"$WORK/serve-wiki.log" 2>&1 &
  local serve=$!
  PIDS+=("$serve")
  wait_http "http://127.0.0.1:$sport/doku.php?id=start"
  urls=()
  for p in "${pages[@]}"; do urls+=("http://127.0.0.1:$sport/$p"); done
  echo "captured copy offline (sitegrab serve --offline):"
  browse "${urls[@]}"
  kill $serve; wait $serve 2>/dev/null

  # Each copy on the same php-fpm: every stored query answers with its own page.
  local copy
  for copy in sg-wiki cap-wiki; do
    local site cport ok=0
    site=$(ls -d "$WORK/$copy"/*/ | head -1)
    chmod -R a+rX "$WORK/$copy"
    cport=$(free_port)
    start_nginx "$cport" "$site" "$fpm" "$DOKU_DENY"
    for p in "${pages[@]}"; do
      local want got
      want=$(curl -s "$url$p" | grep -o '<title>[^<]*</title>')
      got=$(curl -s "http://127.0.0.1:$cport/$p")
      if [ "$(grep -o '<title>[^<]*</title>' <<<"$got")" = "$want" ] && ! grep -q 'QUERY_STRING' <<<"$got"; then
        ok=$((ok + 1))
      else
        echo "  $copy on php-fpm: $p gave $(grep -o '<title>[^<]*</title>' <<<"$got" | head -1) (want $want)"
        head -c 300 <<<"$got" | sed 's/^/    /'
        echo
      fi
    done
    echo "$copy on php-fpm: $ok of ${#pages[@]} stored queries answered with their own page, no script text"
  done
}

timed() { local t0=$SECONDS; "run_$1"; echo "($1 took $((SECONDS - t0)) s)"; }
case $WHAT in
  all) for site in doc pgdoc mediawiki wiki; do timed $site; done ;;
  *) timed "$WHAT" ;;
esac
