#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every file of the project carries the licence's SPDX line; and the checker itself finds a file
# without it, adds it in the file's own comment syntax with --fix, and leaves a file alone after.
# Usage: spdx_test.sh SOURCE-FOLDER
set -euo pipefail
top=$1
spdx=$top/tools/spdx-check.sh
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# shellcheck source=support/checks.sh
source "$(dirname "$0")/support/checks.sh"

check "every file of the project carries the SPDX line" "$spdx" "$top"

tree=$stage/tree
mkdir -p "$tree/tools" "$tree/src" "$tree/man"
printf '#!/usr/bin/env bash\necho hi\n' >"$tree/tools/run.sh"
chmod 755 "$tree/tools/run.sh"
printf 'int main() { return 0; }\n' >"$tree/src/main.cpp"
printf -- '-- a dissector\n' >"$tree/src/d.lua"
printf '.TH X 1\n' >"$tree/man/x.1"
printf 'data\n' >"$tree/src/notes.md"
git -C "$tree" init -q && git -C "$tree" add -A
lists() {  # file: the checker fails and names it
  local out
  out=$("$spdx" "$tree") && { echo "passed with $1 lacking the line"; return 1; }
  grep -qx "lacks the SPDX line: $1" <<<"$out" || { printf '%s\n' "$out"; return 1; }
}
for file in tools/run.sh src/main.cpp src/d.lua man/x.1; do
  check "lists $file without the line" lists "$file"
done
check "a data file needs no line" bash -c "! '$spdx' '$tree' | grep -q notes.md"
printf 'x\n' >"$tree/src/odd.weird" && git -C "$tree" add -A
check "a file of no known kind is listed" bash -c "'$spdx' '$tree' | grep -qx 'no rule for this kind of file.*src/odd.weird'"
rm "$tree/src/odd.weird" && git -C "$tree" add -A

check "--fix adds every line" "$spdx" --fix "$tree"
check "after --fix nothing is listed" "$spdx" "$tree"
check "the shebang stays first" test "$(head -n 2 "$tree/tools/run.sh")" = \
  "$(printf '#!/usr/bin/env bash\n# SPDX-License-Identifier: GPL-3.0-or-later')"
check "the script stays executable" test -x "$tree/tools/run.sh"
check "C++ comment" test "$(head -n 1 "$tree/src/main.cpp")" = "// SPDX-License-Identifier: GPL-3.0-or-later"
check "Lua comment" test "$(head -n 1 "$tree/src/d.lua")" = "-- SPDX-License-Identifier: GPL-3.0-or-later"
check "roff comment" test "$(head -n 1 "$tree/man/x.1")" = '.\" SPDX-License-Identifier: GPL-3.0-or-later'
check "the file's text follows unchanged" test "$(tail -n 1 "$tree/src/main.cpp")" = "int main() { return 0; }"
before=$(cat "$tree/src/main.cpp")
"$spdx" --fix "$tree" >/dev/null
check "a second --fix changes nothing" test "$(cat "$tree/src/main.cpp")" = "$before"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all SPDX checks passed"
