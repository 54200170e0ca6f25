#!/usr/bin/env bash
# The bash completion script loads, and completes commands, options, the values of
# options that take a folder, and the words a command takes, from the programs' own help.
#   completion_test.sh COMPLETION_SCRIPT PROGRAM_FOLDER...
set -u
SCRIPT=$1
shift
for folder in "$@"; do PATH=$folder:$PATH; done
export PATH
fail() { echo "FAIL: $*"; exit 1; }
T=$(mktemp -d /tmp/sg-completion.XXXXXX)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/save-here"
touch "$T/sample"
cd "$T" || exit 1

# shellcheck source=/dev/null
source "$SCRIPT" || fail "the script does not load"
complete -p sitegrab >/dev/null || fail "no completion for sitegrab"

# Each row: the expected words (sorted, space-separated), then the command line; the last
# word is the one being completed.
rows=(
  "crawl|sitegrab cr"
  "--threads|sitegrab crawl --thr"
  "--threads|sitegrab crawl http://example.org/ --thr"
  "capture capture-proxy|sitegrab capt"
  "--help --version|sitegrab --"
  "serve|sitegrab help se"
  "install|sitegrab ca in"
  "save-here|sitegrab crawl --save-folder sa"
  "sample save-here|sitegrab crawl --log sa"
  "save-here|sitegrab crawl --save-folder = sa"
  "|sitegrab crawl --threads 1"
  "--headless|sitepreview --hea"
  "--db|sitegrab-hub --d"
)
for row in "${rows[@]}"; do
  want=${row%%|*}
  read -r -a COMP_WORDS <<<"${row#*|}"
  [[ ${row#*|} == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\).*/\1/p')
  [ -n "$function" ] || fail "no completion for ${COMP_WORDS[0]}"
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$want" ] || fail "'${row#*|}' completes to '$got', not '$want'"
done
echo PASS
