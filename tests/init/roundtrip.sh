#!/usr/bin/env bash
# "ssmem init" round trips: CIF files written by cctbx/iotbx (make-cifs.py)
# -> ssmem init --map fourier -> the run -> its CCP4 map against gemmi's map
# of the same coefficients on the same grid (a direct synthesis for the
# (3+1)-D msCIF), within 1e-5 of the map's maximum; every reflection on the
# grid and the run without a warning; then the refusals.
#   roundtrip.sh BINARY SOURCE_DIR SCRATCH
set -u
bin=$1 src=$2 scratch=$3
here=$src/tests/init
py=/usr/bin/python3
rm -rf "$scratch"; mkdir -p "$scratch"; cd "$scratch" || exit 2
cp "$here"/*.cif .
export CLCMPPATH=$src/share/ssmem
fail=0
say() { echo "$*"; fail=1; }

roundtrip() {  # roundtrip NAME [init options]: init, run, compare
  local name=$1; shift
  "$bin" init "$name.cif" --map fourier "$@" > "$name.in" 2> "$name.initerr" ||
    { say "$name: init failed: $(cat "$name.initerr")"; return; }
  [[ -s $name.initerr ]] && say "$name: init said: $(cat "$name.initerr")"
  "$bin" --ccp4 < "$name.in" > "$name.lst" 2> "$name.err"
  local s=$?
  # nsh= 0 ends a complete run (status 1 before the end of the run was made 0).
  [[ $s -le 1 ]] || say "$name: the run ended with status $s: $(tail -1 "$name.lst")"
  grep -q "^ssmem: warning" "$name.err" && say "$name: $(grep '^ssmem: warning' "$name.err")"
  local maps=("$name.ccp4")
  [[ -f $name.ccp4 ]] || mapfile -t maps < <(ls "$name"_*.ccp4 | sort -t_ -k2 -n)
  local d
  d=$("$py" "$here/mapcompare.py" "$name.cif" "${maps[@]}") || { say "$name: no comparison"; return; }
  awk -v d="$d" 'BEGIN { exit !(d + 0 <= 1e-5) }' || say "$name: the map differs by $d of its maximum"
  echo "$name: $(grep -E '^iplot=' "$name.in") differs by $d"
}
# A composite: mod.cif with two subsystems, the second with the basis a*,
# b*, k1 and the wave vector c* (msCIF's matrices W).
{ sed '/^_exptl_crystal_F_000/q' mod.cif
  printf '_cell_subsystems_number 2\nloop_\n_cell_subsystem_code\n'
  for i in 1 2 3 4; do for j in 1 2 3 4; do echo "_cell_subsystem_matrix_W_${i}_${j}"; done; done
  echo "1 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"
  echo "2 1 0 0 0 0 1 0 0 0 0 0 1 0 0 1 0"
  sed '1,/^_exptl_crystal_F_000/d' mod.cif; } > comp.cif
for n in p21c p61 c2c cu3182 mod comp; do roundtrip "$n"; done
grep -q "^nsub= 2 zmtrx= 1 2 4 3 5 6$" comp.in || say "comp: not nsub= 2 zmtrx= 1 2 4 3 5 6"
grep -q "^lgr= '6/m'" p61.in || say "p61: not Laue class 6/m"
grep -q "^f000= 150.000" p61.in || say "p61: F(000) from the formula C3 N1, Z = 6 is not 150"
grep -q "^ndm= 0 nsymo= 2 icent= 1 ige= 0 nctr= 1" c2c.in || say "c2c: not 2 operators, the centre, 1 centring"
grep -qx "1/2,1/2,0" c2c.in || say "c2c: no centring line 1/2,1/2,0"
grep -q "^ndm= 1 nsymo= 1 icent= 1" mod.in || say "mod: not P-1(00g)"

# The default map: MEM where the file has sigmas and phases, with the step
# the program advises and the command line of the entropy solver.
"$bin" init p21c.cif > mem.in 2> mem.err || say "p21c default: $(cat mem.err)"
grep -q "^iplot= 4 " mem.in || say "p21c default: not a MEM input"
grep -qE "^ex1= [0-9.]+E-0[0-9] ex2= [0-9.]+E-0[0-9] nex1= 0 nex2= 1000 icont= 0$" mem.in ||
  say "p21c default: no advised step: $(grep '^ex1=' mem.in)"
head -1 mem.in | grep -qF -- "--solver entropy --c2-target 1" || say "p21c default: first line $(head -1 mem.in)"
# A LIST 4 table (no phases) makes a Patterson map.
awk '/_refln_phase_calc/ { next } NF == 7 && $1 ~ /^-?[0-9]+$/ { $7 = "" } { print }' cu3182.cif > nophase.cif
"$bin" init nophase.cif 2>&1 | grep -q "^iplot= 1 " || say "no phases: not a Patterson input"
"$bin" init nophase.cif --map fourier > /dev/null 2> nophase.err
[[ $? == 2 ]] && grep -q "has no phases" nophase.err || say "no phases --map fourier: $(cat nophase.err)"

# Only the space-group name (mmCIF structure factors): the operators from
# the name through gemmi, the same input otherwise.
awk 'NR == 1 || NR > 8' p21c.cif > named.cif
"$bin" init named.cif --map fourier 2>&1 | grep -vE "^(#|title|flnm)" > named.in
grep -vE "^(#|title|flnm)" p21c.in | diff -q - named.in > /dev/null || say "named: not the input of the operators"

# Amplitudes on an arbitrary scale: a warning with the fmag= of Fc over Fo.
sed 's/_refln_F_meas$/_refln_F_meas_au/' p21c.cif > au.cif
"$bin" init au.cif --map fourier 2>&1 > /dev/null | grep -qF \
  "ssmem: warning: au.cif: the amplitudes are on an arbitrary scale (_refln.F_meas_au): fmag= 1 (the sum of Fc over the sum of Fo)" ||
  say "au: no warning on the scale"

refused() {  # refused CIF TEXT [options]: status 2 and the message
  local f=$1 want=$2; shift 2
  "$bin" init "$f" "$@" > out 2> err
  local s=$?
  [[ $s == 2 && ! -s out ]] || say "$f: status $s, output $(wc -c < out) bytes"
  grep -qF -- "$want" err || say "$f: no message \"$want\": $(cat err)"
}
sed '/_cell.length_a/d' p21c.cif > nocell.cif
refused nocell.cif "ssmem: error: nocell.cif gives no cell"
sed '/_exptl_crystal_F_000/d' p21c.cif > nof000.cif
refused nof000.cif "gives no F(000): add _exptl_crystal_F_000, or _chemical_formula_sum and _cell_formula_units_Z, or give --f000 N"
"$bin" init nof000.cif --f000 160 | grep -q "^f000= 160.000 " || say "--f000 160 not taken"
sed "s#^  2  -x,y+1/2,-z+1/2#  2  '-x,y+1/0,-z'#" p21c.cif > badop.cif
refused badop.cif "the operator \"-x,y+1/0,-z\" holds a fraction that cannot be read"
mkdir -p d && long=d/$(printf 'x%.0s' {1..80}).cif && cp p21c.cif "$long"
refused "$long" "characters; the control input holds 80"
exit $fail
