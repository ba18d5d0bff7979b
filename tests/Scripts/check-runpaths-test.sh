#!/usr/bin/env bash
# scripts/check-runpaths on small libraries and programs linked here: each
# case links one with a run path and expects the check to pass, or to fail
# naming the file.
set -euo pipefail
script="$1" cc="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failed=0
printf 'int answer(void) { return 42; }\n' >"$tmp/lib.c"
printf 'int main(void) { return 0; }\n' >"$tmp/main.c"

# kind|linker options|expect
cases=(
  "lib|-Wl,-rpath,/usr/lib/x86_64-linux-gnu/openblas-openmp:/opt/ostrel/lib|pass"
  "lib|-Wl,-rpath,\$ORIGIN/../lib|pass"
  "program|-Wl,-rpath,\$ORIGIN|pass"
  "lib||pass"
  "lib|-Wl,-rpath,/opt/ostrel/lib:|fail"
  "lib|-Wl,-rpath,:/opt/ostrel/lib|fail"
  "program|-Wl,-rpath,/opt/a::/opt/b|fail"
  "lib|-Wl,-rpath,lib|fail"
  "lib|-Wl,-rpath,\$ORIGINAL/lib|fail"
  "program|-Wl,--disable-new-dtags,-rpath,../lib|fail"
)
for c in "${cases[@]}"; do
  IFS='|' read -r kind options expect <<<"$c"
  rm -rf "$tmp/tree"; mkdir -p "$tmp/tree/sub"
  cp "$tmp/lib.c" "$tmp/tree/sub/not-elf.txt"
  "$cc" -c -o "$tmp/tree/sub/object.o" "$tmp/lib.c" # an object file has no run path to check
  if [[ $kind == lib ]]; then
    # shellcheck disable=SC2086
    "$cc" -shared -fPIC -o "$tmp/tree/sub/libx.so" "$tmp/lib.c" $options
    file="$tmp/tree/sub/libx.so"
  else
    # shellcheck disable=SC2086
    "$cc" -o "$tmp/tree/sub/program" "$tmp/main.c" $options
    file="$tmp/tree/sub/program"
  fi
  if "$script" "$tmp/tree" 2>"$tmp/err"; then got=pass; else got=fail; fi
  if [[ $got != "$expect" ]]; then
    echo "FAIL: $kind linked with '$options': expected $expect, got $got"; cat "$tmp/err"; failed=1
  elif [[ $got == fail ]] && ! grep -q "^check-runpaths: $file: " "$tmp/err"; then
    echo "FAIL: $kind linked with '$options': the failure does not name $file"; cat "$tmp/err"; failed=1
  fi
done

# A folder with nothing linked in it is no build folder.
rm -rf "$tmp/tree"; mkdir -p "$tmp/tree"
if "$script" "$tmp/tree" 2>/dev/null; then echo "FAIL: an empty folder passed"; failed=1; fi
exit $failed
