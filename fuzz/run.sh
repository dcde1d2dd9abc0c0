#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time, as
# many at once as there are cores.
#   fuzz/run.sh [seconds per target, default 60] [target[:seconds] ...]
# Fails on any finding (a sanitizer report, a crash, a broken invariant, a
# timeout); the input that caused it is kept in build-fuzz/findings/. Prints
# the number of executions of each target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
asked=("$@")
[ ${#asked[@]} -gt 0 ] || asked=(fuzz_install fuzz_vesk fuzz_zip)
targets=()
declare -A time_of
for target_time in "${asked[@]}"; do
  target=${target_time%%:*}
  targets+=("$target")
  time_of[$target]=$seconds
  [ "$target_time" = "$target" ] || time_of[$target]=${target_time#*:}
done

cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]}"

findings=build-fuzz/findings
mkdir -p "$findings"

# One target: its run, then the inputs that once found a fault, replayed.
run_target() {
  local target=$1 work log status=0
  # The committed seeds stay as they are; the run grows a copy of them.
  work=$(mktemp -d)
  cp fuzz/corpus/"$target"/* "$work"/
  log=build-fuzz/"$target".log
  build-fuzz/"$target" -max_total_time="${time_of[$target]}" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$PWD/$findings/$target-" "$work" >"$log" 2>&1 || status=$?
  rm -rf "$work"
  if [ "$status" -eq 0 ] && [ -d fuzz/known/"$target" ]; then
    build-fuzz/"$target" "$PWD"/fuzz/known/"$target"/* >>"$log" 2>&1 || status=$?
  fi
  echo "$status" >build-fuzz/"$target".status
}

# As many targets at once as there are cores, each on a core of its own for
# its whole time.
cores=$(nproc 2>/dev/null || echo 1)
running=0
rm -f build-fuzz/*.status
for target in "${targets[@]}"; do
  if [ "$running" -ge "$cores" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  log=build-fuzz/"$target".log
  status=$(cat build-fuzz/"$target".status 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "$target: ${execs:-0} executions in ${time_of[$target]} s"
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "$target: FINDING (exit status $status); see $log and $findings/" >&2
    grep -E "ERROR|runtime error|invariant violated|Test unit written" "$log" | head -20 >&2 || true
  fi
done
exit $failed
