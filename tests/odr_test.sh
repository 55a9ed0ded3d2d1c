#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One definition per class name in each program: two different classes, structs, unions or enums
# of one name linked into one program are undefined behaviour that no compiler or linker reports.
# gdb lists every type the program's debug information defines, with the file that defines it;
# a name defined in two files is the fault. Names in anonymous namespaces and typedefs are no
# such fault, and namespaces are listed without the ";" that ends a type.
# Usage: odr_test.sh PROGRAM...
set -uo pipefail
failures=0
for program in "$@"; do
  clashes=$(gdb -batch -nx -ex 'info types .' "$program" 2>&1 | awk '
    /^File / {  # the path as the compiler saw it, relative to the unit it compiled
      file = substr($0, 6); sub(/:$/, "", file)
      while (sub(/[^\/.][^\/]*\/\.\.\//, "", file)) {}
      while (sub(/^\.\.?\//, "", file)) {}
      next
    }
    /^[0-9]+:\t.*;$/ {
      name = $0; sub(/^[0-9]+:\t/, "", name); sub(/;$/, "", name)
      if (name ~ /^typedef / || name ~ /anonymous namespace/) next
      types++
      if (!((name, file) in seen)) { seen[name, file] = 1; count[name]++; where[name] = where[name] " " file }
    }
    END {
      if (types < 100) print "only " types + 0 " types listed: no debug information to check"
      for (name in count) if (count[name] > 1) print name " is defined in" where[name]
    }')
  if [ -n "$clashes" ]; then
    printf '%s: %s\n' "$(basename "$program")" "$clashes"
    failures=$((failures + 1))
  else
    echo "$(basename "$program"): one definition per class name"
  fi
done
[ "$failures" -eq 0 ]
