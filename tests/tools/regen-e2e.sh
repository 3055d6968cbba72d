#!/usr/bin/env bash
# Regenerates the expected files of the end-to-end cases from the current
# build, through cmplisting: every listing that changes is reported line by
# line where a number moved by more than one unit in its last digit, then
# replaced; other changed files (map files) are reported and replaced.
#   tests/tools/regen-e2e.sh [BUILD_DIR] [CASE...]
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd); shift || true
bin=$build/ssmem cmp=$build/tests/tools/cmplisting
[[ -x $bin && -x $cmp ]] || { echo "build ssmem and cmplisting first"; exit 2; }
cases=("$@")
if ((${#cases[@]} == 0)); then
  for d in "$root"/tests/e2e/*/; do [[ -f $d/input && -d $d/expected ]] && cases+=("$(basename "$d")"); done
fi
for c in "${cases[@]}"; do
  dir=$root/tests/e2e/$c scratch=$build/tests/e2e_regen/$c
  "$root/tests/e2e/run_case.sh" "$bin" "$dir" "$scratch" "$root/share/ssmem" > /dev/null 2>&1
  for f in "$dir"/expected/*; do
    name=$(basename "$f")
    [[ $name == status ]] && continue
    [[ -f $scratch/$name ]] || { echo "$c: $name not produced"; continue; }
    cmp -s "$f" "$scratch/$name" && continue
    if [[ $name == listing ]]; then
      echo "== $c"
      "$cmp" --write "$f" "$scratch/$name"
    else
      echo "== $c: $name changed (not a listing), replaced"
      cp "$scratch/$name" "$f"
    fi
  done
done
