#!/usr/bin/env bash
# scripts/check-engine-link on a small program and module linked here: a
# module whose every symbol the program or a library defines passes; one
# that calls what nothing defines, that needs a library not found, or a
# program that loads a numerical runtime at its start fails, naming it.
set -euo pipefail
script="$1" cc="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failed=0
printf 'void hostThing(void) {}\nint main(void) { return 0; }\n' >"$tmp/program.c"
printf 'void hostThing(void);\nvoid entry(void) { hostThing(); }\n' >"$tmp/module.c"
printf 'void hostThing(void); void engineHelper(void);\nvoid entry(void) { hostThing(); engineHelper(); }\n' >"$tmp/calls-more.c"
printf 'int extra(void) { return 1; }\n' >"$tmp/extra.c"
"$cc" -rdynamic -o "$tmp/program" "$tmp/program.c"
"$cc" -rdynamic -o "$tmp/program-omp" "$tmp/program.c" -Wl,--no-as-needed -lgomp
"$cc" -shared -fPIC -o "$tmp/module.so" "$tmp/module.c"
"$cc" -shared -fPIC -o "$tmp/calls-more.so" "$tmp/calls-more.c"
mkdir -p "$tmp/gone"
"$cc" -shared -fPIC -o "$tmp/gone/libextra.so" "$tmp/extra.c"
"$cc" -shared -fPIC -o "$tmp/needs-gone.so" "$tmp/module.c" -L"$tmp/gone" -Wl,--no-as-needed -lextra
rm -rf "$tmp/gone"

# program|module|expect|what the failure names
cases=(
  "program|module.so|pass|"
  "program|calls-more.so|fail|engineHelper"
  "program|needs-gone.so|fail|libextra.so => not found"
  "program-omp|module.so|fail|libgomp"
)
for c in "${cases[@]}"; do
  IFS='|' read -r program module expect names <<<"$c"
  if "$script" "$tmp/$program" "$tmp/$module" 2>"$tmp/err"; then got=pass; else got=fail; fi
  if [[ $got != "$expect" ]]; then
    echo "FAIL: $program with $module: expected $expect, got $got"; cat "$tmp/err"; failed=1
  elif [[ $got == fail ]] && ! grep -qF "$names" "$tmp/err"; then
    echo "FAIL: $program with $module: the failure does not name $names"; cat "$tmp/err"; failed=1
  fi
done
exit $failed
