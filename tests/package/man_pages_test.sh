#!/usr/bin/env bash
# The manual pages render without a warning, and sitegrab(1) documents every command and
# every option the built program lists in its help.
#   man_pages_test.sh SITEGRAB PAGE...
set -u
SITEGRAB=$1
shift
command -v groff >/dev/null || { echo "SKIP: groff is missing"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
T=$(mktemp -d /tmp/sg-man.XXXXXX)
trap 'rm -rf "$T"' EXIT

for page in "$@"; do
  [ -s "$page" ] || fail "$page was not made"
  LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>"$T/warnings"
  [ ! -s "$T/warnings" ] || { cat "$T/warnings"; fail "$page renders with warnings"; }
  if command -v man >/dev/null; then
    MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$T/text" 2>"$T/warnings"
    [ ! -s "$T/warnings" ] || { cat "$T/warnings"; fail "man $page warns"; }
    grep -q "^NAME" "$T/text" || fail "man $page shows no NAME section"
  fi
done

sitegrab_page=
for page in "$@"; do [ "$(basename "$page")" = sitegrab.1 ] && sitegrab_page=$page; done
[ -n "$sitegrab_page" ] || fail "no sitegrab.1 among the pages"
# The page as plain text, one line per paragraph start; option names as the help writes them.
MANWIDTH=1000 LC_ALL=C groff -man -Tascii -P-cbou "$sitegrab_page" 2>/dev/null | sed 's/^ *//' >"$T/page"
commands=$("$SITEGRAB" --help | sed -n 's/^  \([a-z][a-z-]*\) \[options\].*/\1/p')
[ -n "$commands" ] || fail "sitegrab --help lists no command"
for c in $commands; do
  grep -q "^sitegrab $c \[options\]" "$T/page" || fail "sitegrab.1 has no section for $c"
  for option in $("$SITEGRAB" "$c" --help | grep -o -- '^  --[a-z-]*' | grep -v -x -- '  --help\|  --version'); do
    grep -q -- "^$option\b" "$T/page" || fail "sitegrab.1 does not list $c $option"
  done
done
echo PASS
