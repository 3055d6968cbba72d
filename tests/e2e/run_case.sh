#!/usr/bin/env bash
# Runs one end-to-end case through the real binary in a scratch directory.
#   run_case.sh BINARY CASE_DIR SCRATCH_DIR PROLOG_DIR
# CASE_DIR holds:
#   input          the control input, fed on stdin
#   args           optional: command-line options, one per line
#   env            optional: NAME=VALUE lines, the environment of the run
#                  beyond the default SSMEM_SCALAR_EXP=1 (the scalar
#                  exponential of the MEM update: listings the same on
#                  every machine), which a line may override
#   files/         optional: copied into the scratch directory before the run
#   expected/      listing (stdout), status (exit status, default 0), and any
#                  other file the run must produce, compared byte for byte
#   check          optional: an executable run in the scratch directory after
#                  the run, for checks that are not plain comparisons (BIN,
#                  CASE_DIR and PROLOG_DIR in its environment)
set -u
bin=$1 case_dir=$2 scratch=$3 prolog=$4
rm -rf "$scratch"; mkdir -p "$scratch"
if [[ -d $case_dir/files ]]; then cp -r "$case_dir/files/." "$scratch/"; fi
cd "$scratch" || exit 2
args=()
if [[ -f $case_dir/args ]]; then mapfile -t args < "$case_dir/args"; fi
envs=(SSMEM_SCALAR_EXP=1)
if [[ -f $case_dir/env ]]; then mapfile -t -O 1 envs < "$case_dir/env"; fi
env "${envs[@]}" CLCMPPATH="$prolog" "$bin" "${args[@]}" < "$case_dir/input" > listing 2> stderr
status=$?
fail=0
want_status=0
[[ -f $case_dir/expected/status ]] && want_status=$(cat "$case_dir/expected/status")
if [[ $status != "$want_status" ]]; then
  echo "exit status $status, expected $want_status"; cat stderr; fail=1
fi
if [[ -d $case_dir/expected ]]; then
  for f in "$case_dir"/expected/*; do
    name=$(basename "$f")
    [[ $name == status ]] && continue
    if ! cmp -s "$f" "$scratch/$name"; then
      echo "--- $name differs from the expected file:"
      diff "$f" "$scratch/$name" | head -40
      fail=1
    fi
  done
fi
if [[ -x $case_dir/check ]]; then
  BIN=$bin CASE_DIR=$case_dir PROLOG_DIR=$prolog "$case_dir/check" || fail=1
fi
exit $fail
