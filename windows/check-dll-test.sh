#!/usr/bin/env bash
# Shows that check-dll.sh tells a wrong library from a right one: it must pass the real tables of
# the DLL and fail each copy of them changed in one way a wrong build would differ.
# Usage: check-dll-test.sh VELNO.dll
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 DLL" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
x86_64-w64-mingw32-objdump -p "$1" >"$work/real"

# A sed script per wrong build. The name table lists "[ordinal - base] name"; the export count is
# the first "Export Address Table" line.
lib_section() {
  printf '/DLL Name: R\\.dll/i \\\tDLL Name: %s\\n\\tvma:  Hint/Ord Member-Name Bound-To\\n\\t9400\\t  100  %s\\n\n' "$1" "$2"
}
cases=(
  "module named libVELNO.dll|/^Name[[:space:]]/s/VELNO\.dll\$/libVELNO.dll/"
  "R_init_VELNO at ordinal 2|s/\] R_init_VELNO\$/] @/; s/\] icindex_\$/] R_init_VELNO/; s/\] @\$/] icindex_/"
  "a third export by name|0,/Export Address Table[[:space:]]*00000002/s//Export Address Table 00000003/; /\] icindex_\$/a \\\t[   2] velno_extra"
  "a third export by ordinal only|0,/Export Address Table[[:space:]]*00000002/s//Export Address Table 00000003/"
  "R_useDynamicSymbols not imported|/[[:space:]]R_useDynamicSymbols\$/d"
  "a third import from R.dll|/[[:space:]]R_useDynamicSymbols\$/a \\\t9390\\t    3  Rf_error"
  "R functions imported from another DLL|s/DLL Name: R\.dll/DLL Name: Rlapack.dll/"
  "libstdc++ imported|$(lib_section libstdc++-6.dll _ZSt9terminatev)"
  "libgcc_s imported|$(lib_section libgcc_s_seh-1.dll _Unwind_Resume)"
  "libwinpthread imported|$(lib_section libwinpthread-1.dll pthread_mutex_lock)"
)

passed=0
failed=0
result() {
  if [ "$1" -eq 0 ]; then
    echo "ok: $2"
    passed=$((passed + 1))
  else
    echo "FAIL: $2"
    failed=$((failed + 1))
  fi
}

"$here/check-dll.sh" --dump "$work/real" >"$work/out" 2>&1 && ok=0 || ok=1
result "$ok" "the real tables pass"
[ "$ok" -eq 0 ] || cat "$work/out"

for entry in "${cases[@]}"; do
  what=${entry%%|*}
  script=${entry#*|}
  sed -e "$script" "$work/real" >"$work/wrong"
  if cmp -s "$work/real" "$work/wrong"; then
    result 1 "$what: the change applies to the tables"
    continue
  fi
  "$here/check-dll.sh" --dump "$work/wrong" >"$work/out" 2>&1 && ok=1 || ok=0
  result "$ok" "$what is rejected"
done

echo "check-dll: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
