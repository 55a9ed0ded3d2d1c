#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Lists the project's files whose first lines lack the licence's SPDX line, and with --fix adds
# it in each file's own comment syntax (after a "#!" line, if there is one). Every file under
# version control is either given a comment syntax or named as data below; a file of a kind
# that is neither is listed too, so a new kind of file gets a decision instead of a pass.
#
# Usage: tools/spdx-check.sh [--fix] [SOURCE-FOLDER]   (default: this checkout)
# Exit status: 0 every file carries the line (or it was added), 1 some do not, 2 bad arguments.
set -euo pipefail

fix=0
if [ "${1:-}" = --fix ]; then fix=1; shift; fi
[ $# -le 1 ] || { echo "usage: spdx-check.sh [--fix] [SOURCE-FOLDER]" >&2; exit 2; }
top=$(cd "${1:-$(dirname "$0")/..}" && pwd)
licence=GPL-3.0-or-later
tag="SPDX-License-Identifier: $licence"

comment_for() {  # path: how a line is commented in it, as a printf format; "data" for no line
  case "$1" in
    LICENSE | *.md | *.png | *.svg | *.bin | *.xml | *.qrc | *.json | *.csv | *.pem | *.crt | *.key | *.htpasswd | \
      *.clang-format | *.gitignore | */conffiles | packaging/changelog | packaging/copyright) echo data ;;
    *.cpp | *.h | *.hpp | *.c | *.js) echo '// %s' ;;
    *.css) echo '/* %s */' ;;
    *.html) echo '<!-- %s -->' ;;
    *.lua) echo '-- %s' ;;
    *.[1-8]) printf '%s\n' '.\\" %s' ;;  # the format's backslash pair prints one
    *.sh | *.py | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.yml | *.yaml | *.supp | *.in | *.default | \
      *.desktop | *.service | *.acl | .ci/* | packaging/bash-completion/* | packaging/lintian-overrides) echo '# %s' ;;
    *) echo unknown ;;
  esac
}

files() {
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$top" ls-files
  else
    (cd "$top" && find . -path ./.git -prune -o -path './build*' -prune -o -type f -print | sed 's|^\./||')
  fi
}

add_line() {  # file, comment line: inserted first, or second after a "#!" line
  local file=$1 line=$2 tmp
  tmp=$(mktemp "$file.XXXXXX")
  if head -n 1 "$file" | grep -q '^#!'; then
    { head -n 1 "$file"; printf '%s\n' "$line"; tail -n +2 "$file"; } >"$tmp"
  else
    { printf '%s\n' "$line"; cat "$file"; } >"$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv "$tmp" "$file"
}

missing=0
while IFS= read -r file; do
  [ -f "$top/$file" ] || continue
  format=$(comment_for "$file")
  [ "$format" = data ] && continue
  if [ "$format" = unknown ]; then
    echo "no rule for this kind of file (add one to tools/spdx-check.sh): $file"
    missing=$((missing + 1))
    continue
  fi
  head -n 3 "$top/$file" | grep -qF "$tag" && continue
  if [ "$fix" = 1 ]; then
    # shellcheck disable=SC2059  # the format is one of the fixed ones above
    add_line "$top/$file" "$(printf -- "$format" "$tag")"
    echo "added: $file"
  else
    echo "lacks the SPDX line: $file"
    missing=$((missing + 1))
  fi
done < <(files)

if [ "$missing" -gt 0 ]; then
  echo "$missing file(s) without \"$tag\" (tools/spdx-check.sh --fix adds it)"
  exit 1
fi
