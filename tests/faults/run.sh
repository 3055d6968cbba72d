#!/usr/bin/env bash
# Runs one row of the table in "cases": a bundled end-to-end case changed by
# the row's setup, then checks that the listing or the standard error holds
# the row's message, the exit status, that no NaN reached the listing, and
# that every file there before the run is left as it was, with no new file
# beyond those the setup names in $made.
#   run.sh BINARY PROLOG_DIR SCRATCH_DIR ROW
# The setup runs in the scratch directory and may set:
#   out     where the listing goes: listing (default), /dev/full, or closed
#   fsize   the file-size limit of the run in KiB (writes beyond it fail)
#   prolog  the directory of the PostScript prolog
#   made    files the run may create
#   args    command-line options of the run
set -u
bin=$1 prolog=$2 scratch=$3 row=$4
here=$(cd "$(dirname "$0")" && pwd)
line=$(grep -E "^$row +\|" "$here/cases") || { echo "no row $row in cases"; exit 2; }
IFS='|' read -r _ base setup want status <<<"$line"
trim() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }
base=$(trim "$base") setup=$(trim "$setup") want=$(trim "$want") status=$(trim "$status")

rm -rf "$scratch"; mkdir -p "$scratch"; cd "$scratch" || exit 2
cp "$here/../e2e/$base/input" input
[[ -d $here/../e2e/$base/files ]] && cp -r "$here/../e2e/$base/files/." .
out=listing fsize=unlimited made= args=
eval "$setup"
sums() { find . -type f ! -name listing ! -name stderr -printf '%P\n' | sort | while read -r f; do
  printf '%s %s\n' "$(cksum < "$f")" "$f"; done; }
before=$(sums)

run() { (ulimit -f "$fsize"; trap '' XFSZ; CLCMPPATH=$prolog exec "$bin" $args) < input 2> stderr; }
case $out in
  listing) run | cat > listing; got=${PIPESTATUS[0]} ;;
  closed) run >&-; got=$? ; : > listing ;;
  *) run > "$out"; got=$? ; : > listing ;;
esac

fail=0
[[ $got == "$status" ]] || { echo "exit status $got, expected $status"; fail=1; }
if [[ -n $want ]] && ! grep -qF -- "$want" listing stderr; then
  echo "no line holds: $want"; tail -n 3 listing stderr; fail=1
fi
if grep -qw NaN listing; then echo "NaN in the listing"; fail=1; fi
after=$(sums)
for f in $made; do after=$(grep -v " $f\$" <<<"$after"); done
if [[ $before != "$after" ]]; then
  echo "files changed:"; diff <(echo "$before") <(echo "$after"); fail=1
fi
exit $fail
