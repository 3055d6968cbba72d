#!/usr/bin/env bash
# Renders every plot sheet of a run with Ghostscript; any PostScript error,
# a sheet without its page end, or a sheet count other than $1 fails.
#   render.sh SHEETS
set -u
want=$1
fail=0
n=0
for ps in calcomp*.ps; do
  [[ -f $ps ]] || continue
  n=$((n + 1))
  if ! tail -n 1 "$ps" | grep -q '^showpage $'; then
    echo "$ps: no showpage at its end"; fail=1
  fi
  log=$(gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r50 -sOutputFile="${ps%.ps}.png" "$ps" 2>&1)
  if [[ $? != 0 ]] || grep -qi 'error' <<<"$log"; then
    echo "$ps: Ghostscript failed:"; echo "$log" | head -20; fail=1
  fi
  [[ -s ${ps%.ps}.png ]] || { echo "$ps: no picture"; fail=1; }
done
if [[ $n != "$want" ]]; then echo "$n plot sheets, expected $want"; fail=1; fi
exit $fail
