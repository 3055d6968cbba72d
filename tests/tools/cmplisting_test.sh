#!/usr/bin/env bash
# The listing comparison: one unit in the last digit passes, more does not,
# the text between numbers must match, and free-form reals are held to one
# single-precision step.
set -u
tool=$1 dir=$2
rm -rf "$dir"; mkdir -p "$dir"; cd "$dir" || exit 2
fail=0
check() {  # want-status old-line new-line
  printf '%s\n' "$2" > old; printf '%s\n' "$3" > new
  "$tool" old new > out; local st=$?
  if [[ $st != "$1" ]]; then echo "status $st, expected $1 for [$2] vs [$3]"; cat out; fail=1; fi
}
check 0 'ic=  3 c2= 0.12345E+02 rfact= 0.12345' 'ic=  3 c2= 0.12346E+02 rfact= 0.12344'
check 1 'ic=  3 c2= 0.12345E+02 rfact= 0.12345' 'ic=  3 c2= 0.12347E+02 rfact= 0.12345'
check 1 'dmin=     -0.82 xmn=  -0.04167   0.16667' 'dmin=     -0.82 xmn=  -0.16667   0.04167'
check 0 '   1    2     12.34   0.50000-0.25000' '   1    2     12.35   0.50000-0.25001'
check 1 ' number of peaks  12' ' number of peaks  13'
check 1 ' num= 3' ' nun= 3'
check 0 ' normalization factor=  0.944407642' ' normalization factor=  0.944407582'
check 1 ' normalization factor=  0.944407642' ' normalization factor=  0.944406642'
check 0 ' x=  9.99' ' x= 10.00'
check 1 ' f= 1.5' ' f= 1.5 2'
printf 'a 1\nb 2\n' > old; printf 'a 1\nb 2\nc 3\n' > new
"$tool" old new > out && { echo "an extra line passed"; fail=1; }
printf 'x 1.00\n' > old; printf 'x 1.01\n' > new
"$tool" --write old new > out; cmp -s old new || { echo "--write did not copy"; fail=1; }
exit $fail
