#!/usr/bin/env bash
# Every keyword the control input reads (the literal first argument of the
# keyword readers in the sources) appears, in backquotes, in a table row of
# the manual; and every option of --help and of init --help is in the manual.
#   keywords.sh SOURCE_DIR BINARY
set -u
src=$1 bin=$2
manual=$src/docs/manual.md
rows=$(grep '^|' "$manual")
mapfile -t keys < <(grep -rhoE 'fread(i|r|c)v?\("[^"]+"' "$src/src" | sed -E 's/^[^"]*"//; s/"$//' | sort -u)
if ((${#keys[@]} < 40)); then echo "only ${#keys[@]} keywords found in the sources"; exit 1; fi
fail=0
for k in "${keys[@]}"; do
  if ! grep -qF "\`$k\`" <<<"$rows"; then echo "keyword \"$k\" is not in a table of docs/manual.md"; fail=1; fi
done
mapfile -t opts < <({ "$bin" --help; "$bin" init --help; } | grep -oE -- '--[a-z0-9-]+' | sort -u)
for o in "${opts[@]}"; do
  if ! grep -qF -- "\`$o" "$manual"; then echo "option $o of --help is not in docs/manual.md"; fail=1; fi
done
exit $fail
