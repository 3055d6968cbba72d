#!/usr/bin/env bash
# Installs the program into a temporary prefix and runs it there without
# CLCMPPATH: the plot sheet must begin with the installed prolog. A copy of
# the binary with no data beside it says where it looked.
#   prolog.sh CMAKE BUILD_DIR SOURCE_DIR SCRATCH
set -u
cmake=$1 build=$2 src=$3 scratch=$4
rm -rf "$scratch"; mkdir -p "$scratch/run" "$scratch/bare/bin"
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "install failed"; exit 1; }
case_dir=$src/tests/e2e/run_fourier
fail=0
cp -r "$case_dir/files/." "$scratch/run/"
(cd "$scratch/run" && env -u CLCMPPATH "$prefix/bin/ssmem" < "$case_dir/input" > listing 2> stderr)
status=$?
if [[ $status != 0 ]]; then echo "installed run: exit status $status"; cat "$scratch/run/stderr"; fail=1; fi
if grep -q "can not open" "$scratch/run/listing"; then echo "installed run: prolog not found"; fail=1; fi
n=$(wc -l < "$src/share/ssmem/gprim.ps")
if ! diff <(head -n "$n" "$scratch/run/calcomp1.ps" | sed 's/ $//') <(sed 's/ *$//' "$src/share/ssmem/gprim.ps") >/dev/null; then
  echo "installed run: calcomp1.ps does not begin with the prolog"; fail=1
fi
grep -q showpage "$scratch/run/calcomp1.ps" || { echo "installed run: no page"; fail=1; }
# With CLCMPPATH set nothing changes: the directory named is used.
rm -f "$scratch/run/calcomp1.ps"
(cd "$scratch/run" && CLCMPPATH=$scratch/nowhere "$prefix/bin/ssmem" < "$case_dir/input" > listing 2> stderr)
if ! grep -q "can not open $scratch/nowhere/gprim.ps" "$scratch/run/listing"; then
  echo "CLCMPPATH set: not the directory named"; fail=1
fi
# A binary with no data beside it (and none installed) cannot draw and says so.
cp "$prefix/bin/ssmem" "$scratch/bare/bin/"
cp -r "$case_dir/files/." "$scratch/bare/"
(cd "$scratch/bare" && env -u CLCMPPATH "$scratch/bare/bin/ssmem" < "$case_dir/input" > listing 2> stderr)
if [[ -f $(sed -n 's/.*neither \(.*gprim.ps\) nor.*/\1/p' "$scratch/bare/stderr") ]]; then
  : # the installed data directory exists on this machine: the bare binary finds it
elif ! grep -q "^ssmem: note: the PostScript prolog is in neither .* nor $scratch/bare/share/ssmem/gprim.ps: set CLCMPPATH" "$scratch/bare/stderr" ||
     ! grep -q "can not open " "$scratch/bare/listing"; then
  echo "bare binary: no note on where the prolog was looked for"; cat "$scratch/bare/stderr"; fail=1
fi
exit $fail
