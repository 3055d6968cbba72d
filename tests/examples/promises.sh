#!/usr/bin/env bash
# The bundled examples keep what examples/README.md promises.
#   promises.sh BINARY SOURCE_DIR SCRATCH
set -u
bin=$1 src=$2 scratch=$3
rm -rf "$scratch"; mkdir -p "$scratch"
fail=0
say() { echo "$*"; fail=1; }
run() {  # run NAME: the example in its own scratch folder
  local d=$scratch/$1
  mkdir -p "$d"
  for f in "$src/examples/$1"/*; do [[ $(basename "$f") != input ]] && cp "$f" "$d/"; done
  (cd "$d" && CLCMPPATH=$src/share/ssmem "$bin" < "$src/examples/$1/input" > listing 2> stderr)
  local s=$?
  [[ $s == 0 ]] || say "$1: exit status $s"
  grep -q "^ssmem: warning" "$d/stderr" && say "$1: a warning: $(grep '^ssmem: warning' "$d/stderr")"
}
# c2 of the last cycle line, between 0.7 and 1.3
c2near1() {
  local c2
  c2=$(grep '^ic=' "$scratch/$1/listing" | tail -1 | sed -E 's/.* c2= *([-0-9.E+]+) .*/\1/')
  awk -v c="$c2" 'BEGIN { exit !(c + 0 > 0.7 && c + 0 < 1.3) }' || say "$1: the last c2 is $c2, not about 1"
}
# peak NAME X Y Z: a listed peak within one grid step (tol) of the position
peak() {
  local name=$1 x=$2 y=$3 z=$4 tol=$5
  awk -v x="$x" -v y="$y" -v z="$z" -v t="$tol" '
    /no  multpl\. peak/ { on = 1; next }
    /^dmin=/ { on = 0 }
    on && NF >= 6 { d = 0; for (i = 0; i < 3; i++) { v = $(4 + i) - (i == 0 ? x : i == 1 ? y : z);
                    v -= int(v + (v < 0 ? -0.5 : 0.5)); d = (v < 0 ? -v : v) > d ? (v < 0 ? -v : v) : d }
                    if (d <= t) found = 1 }
    END { exit !found }' "$scratch/$name/listing" || say "$name: no peak near $x $y $z"
}
for e in fourier mem patterson textblock modulated composite modulated-mem from-cif; do run "$e"; done
# MEM: chi-square about 1 and all three atoms of the model.
c2near1 mem
for p in "0.10 0.20 0.30" "0.35 0.15 0.05" "0.25 0.40 0.20"; do peak mem $p 0.04; done
# Fourier: the three atoms too, the third weaker and less sharp.
for p in "0.10 0.20 0.30" "0.35 0.15 0.05" "0.25 0.40 0.20"; do peak fourier $p 0.04; done
c2near1 modulated-mem
peak modulated-mem 0.10 0.20 0.30 0.05
grep -q '^ substructure 2' "$scratch/composite/listing" || say "composite: no substructure 2 in the listing"
for e in fourier mem patterson modulated composite modulated-mem from-cif; do
  grep -q showpage "$scratch/$e/calcomp1.ps" 2>/dev/null || say "$e: no plot sheet"
done
# from-cif: its input is what ssmem init writes for its CIF, and the map
# puts the strongest peak on the sulphur atom of the CIF's model (the
# equivalent -x, y+1/2, -z+1/2 of 0.236 0.103 0.396).
(cd "$scratch/from-cif" && "$bin" init obs.cif --map fourier --section peak 2>&1) |
  cmp -s - "$src/examples/from-cif/input" ||
  say "from-cif: ssmem init obs.cif --map fourier --section peak no longer writes its input"
awk '/no  multpl\. peak/ { getline; exit !($4 + 0.236 < 0.03 && $4 + 0.236 > -0.03) }' \
  "$scratch/from-cif/listing" || say "from-cif: the strongest peak is not the sulphur atom"
peak from-cif -0.236 0.603 0.104 0.03
[[ -s $scratch/textblock/block.rho ]] || say "textblock: no block.rho"
[[ $(stat -c %s "$scratch/mem/mem.map" 2>/dev/null) == $((4 * 32 * 32 * 32 + 8)) ]] || say "mem: map file size"
# Figures: each example again with --figures; the listing and the sheets as
# without it, and a figure (1600 px wide, a picture on it) of every section
# of every sheet, or of the map when no section is drawn.
figures() {
  local d=$scratch/figures-$1 n=0 f
  mkdir -p "$d"
  for f in "$src/examples/$1"/*; do [[ $(basename "$f") != input ]] && cp "$f" "$d/"; done
  (cd "$d" && CLCMPPATH=$src/share/ssmem "$bin" --figures-peaks < "$src/examples/$1/input" > listing 2> stderr) ||
    say "$1 --figures: exit status $?"
  cmp -s "$d/listing" "$scratch/$1/listing" || say "$1: --figures changes the listing"
  for f in "$scratch/$1"/calcomp*.ps; do cmp -s "$f" "$d/$(basename "$f")" || say "$1: --figures changes $(basename "$f")"; done
  for f in "$d"/*.png; do
    [[ -f $f ]] || continue
    n=$((n + 1))
    [[ $(od -An -tu1 -j16 -N4 "$f" | tr -s ' ') == " 0 0 6 64" ]] || say "$1: $(basename "$f") is not 1600 px wide"
    (($(stat -c %s "$f") > 40000)) || say "$1: $(basename "$f") is nearly blank"
  done
  local want=$(grep -c '^wtitle=' "$src/examples/$1/input")
  ((want > 0)) || want=1
  ((n >= want)) || say "$1: $n figures, expected $want"
}
for e in fourier mem patterson textblock modulated composite modulated-mem; do figures "$e"; done
for e in mem modulated-mem; do
  p=$(sed -n "s/^flnm2= *'\(.*\)\.map'.*/\1/p" "$src/examples/$e/input")
  [[ -s $scratch/figures-$e/${p}_convergence.png ]] || say "$e: no ${p}_convergence.png"
done
[[ -s $scratch/figures-textblock/block_section.png ]] || say "textblock: no block_section.png"
exit $fail
