#!/usr/bin/env bash
# Checks the export and import tables of the Windows build of the package's library: R loads it
# as VELNO.dll, finds only its two entries, and it needs nothing beyond R.dll and Windows.
# Usage: check-dll.sh VELNO.dll | check-dll.sh --dump FILE (output of objdump -p)
set -euo pipefail

if [ "${1:-}" = "--dump" ] && [ $# -eq 2 ]; then
  dump=$(cat "$2")
elif [ $# -eq 1 ]; then
  dump=$(x86_64-w64-mingw32-objdump -p "$1")
else
  echo "usage: $0 DLL | $0 --dump FILE" >&2
  exit 2
fi

# One line per fact: "name DLL", "count N", "export ORDINAL NAME", "import DLL NAME".
tables=$(awk '
  function hex(s,    i, n) {
    n = 0
    for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
    return n
  }
  /^(The|There|PE) / { section = "" }
  /^The Export Tables/ { section = "export"; next }
  /^The Import Tables/ { section = "import"; next }
  section == "export" && /^Name[ \t]/ { print "name", $NF }
  section == "export" && /^Ordinal Base/ { base = $NF }
  section == "export" && /^Number in:/ { numbers = 1 }
  section == "export" && /^Table Addresses/ { numbers = 0 }
  section == "export" && numbers && /Export Address Table/ { print "count", hex($NF) }
  section == "export" && /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  section == "export" && names && /^[ \t]*$/ { names = 0 }
  section == "export" && names {
    # "[   0] name", or "[   0] +base[   1] name" from newer binutils.
    line = $0
    if (match(line, /\+base\[ *[0-9]+\]/)) {
      ordinal = substr(line, RSTART + 6, RLENGTH - 7) + 0
    } else {
      match(line, /\[ *[0-9]+\]/)
      ordinal = substr(line, RSTART + 1, RLENGTH - 2) + base
    }
    print "export", ordinal, $NF
  }
  section == "import" && /DLL Name:/ { dll = $NF; members = 0; next }
  section == "import" && dll != "" && /vma:.*Member-Name/ { members = 1; next }
  section == "import" && members && /^[ \t]*$/ { members = 0; dll = "" }
  section == "import" && members { print "import", dll, $NF }
' <<<"$dump")

failures=0
check() {
  if [ "$1" = "$2" ]; then
    echo "ok: $3"
  else
    echo "FAIL: $3"
    echo "  expected: $(paste -sd' ' - <<<"$2")"
    echo "  found:    $(paste -sd' ' - <<<"$1")"
    failures=$((failures + 1))
  fi
}

check "$(grep '^name ' <<<"$tables" || true)" "name VELNO.dll" "export directory names VELNO.dll"
check "$(grep -E '^(count|export) ' <<<"$tables" || true)" \
  "$(printf 'count 2\nexport 1 R_init_VELNO\nexport 2 icindex_')" \
  "exports are exactly 1 R_init_VELNO, 2 icindex_"
check "$(grep -i '^import R\.dll ' <<<"$tables" | cut -d' ' -f3 | sort || true)" \
  "$(printf 'R_registerRoutines\nR_useDynamicSymbols')" \
  "imports from R.dll are exactly R_registerRoutines, R_useDynamicSymbols"
# Windows ships no lib*.dll: those are the compiler's runtime (libstdc++, libgcc_s,
# libwinpthread and the like).
check "$(grep -iE '^import lib' <<<"$tables" | cut -d' ' -f2 | sort -u || true)" "" \
  "no import from a C++ runtime DLL (libstdc++*, libgcc*, libwinpthread*)"
echo "imported DLLs: $(grep '^import ' <<<"$tables" | cut -d' ' -f2 | sort -uf | paste -sd' ' -)"

[ "$failures" -eq 0 ]
