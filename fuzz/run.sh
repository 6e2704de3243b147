#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, each on its own corpus, whatever the others
# find; then prints one line per target and fails if any target found something.
#
# usage: fuzz/run.sh <build dir> <seconds per target> [targets at once]
#
# A target's corpus grows in <build dir>/corpus/<target>/ from its seeds, its log is
# <build dir>/fuzz-logs/<target>.log and what it finds is written to <build dir>/findings/<target>/;
# `<target binary> <finding>` replays one.
set -uo pipefail

usage="usage: fuzz/run.sh <build dir> <seconds per target> [targets at once]"
build=${1:?$usage}
seconds=${2:?$usage}
jobs=${3:-1}

# What a process holds besides its decoders' budget (MEMORY_MB of the target): the fuzzer's corpus
# and state, the instrumented program and AddressSanitizer's quarantine of freed memory; about
# 450 MB after ten minutes.
fuzzer_mb=768

# Stack traces with names: the sanitizers do not always find a symbolizer by themselves.
symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && symbolizer=$(readlink -f "$symbolizer")
export ASAN_OPTIONS=${ASAN_OPTIONS:-${symbolizer:+external_symbolizer_path=$symbolizer}}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1${symbolizer:+:external_symbolizer_path=$symbolizer}}

logs=$build/fuzz-logs
mkdir -p "$logs"

descriptions=("$build"/fuzz/*.fuzz)
if [ ! -e "${descriptions[0]}" ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 2
fi

run_target() {
  local description=$1 name binary memory_mb timeout_seconds=10 dictionary="" seeds=() key value
  name=$(basename "$description" .fuzz)
  while IFS='=' read -r key value; do
    case $key in
      binary) binary=$value ;;
      memory_mb) memory_mb=$value ;;
      timeout_seconds) timeout_seconds=$value ;;
      dictionary) dictionary=$value ;;
      seeds) seeds+=("$value") ;;
    esac
  done <"$description"

  local corpus=$build/corpus/$name findings=$build/findings/$name
  mkdir -p "$corpus" "$findings"
  rm -f "$logs/$name.rc"
  local args=(
    -max_total_time="$seconds" -timeout="$timeout_seconds"
    -malloc_limit_mb="$memory_mb" -rss_limit_mb=$((memory_mb + fuzzer_mb))
    -artifact_prefix="$findings/" -print_final_stats=1
  )
  [ -n "$dictionary" ] && args+=(-dict="$dictionary")
  "$binary" "${args[@]}" "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1
  echo $? >"$logs/$name.rc"
}

# The line of one target: runs, coverage, and what it found with the input that shows it.
summarize() {
  local name=$1 log=$logs/$1.log rc runs cov features found reproducer
  rc=$(cat "$logs/$name.rc" 2>/dev/null || echo 1)
  runs=$(grep -a -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$')
  cov=$(grep -a -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$')
  features=$(grep -a -o 'ft: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$')
  local line
  line=$(printf '%-24s runs %10s  cov %6s  ft %7s' "$name" "${runs:-?}" "${cov:-?}" "${features:-?}")
  if [ "$rc" = 0 ]; then
    echo "$line  ok"
    return 0
  fi
  found=$(grep -a -m 1 '^SUMMARY: ' "$log" | sed -e 's/^SUMMARY: //' -e 's/ in $//')
  [ -n "$found" ] || found=$(grep -a -m 1 'ERROR: ' "$log" | sed 's/^.*ERROR: //')
  reproducer=$(grep -a -o 'Test unit written to [^ ]*' "$log" | tail -n 1 | sed 's/^Test unit written to //')
  echo "$line  FOUND ${found:-exit status $rc}; reproducer ${reproducer:-none, see $log}"
  return 1
}

names=()
running=0
for description in "${descriptions[@]}"; do
  name=$(basename "$description" .fuzz)
  names+=("$name")
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "$name: fuzzing for ${seconds} s (log: $logs/$name.log)"
  run_target "$description" &
  running=$((running + 1))
done
wait

status=0
for name in "${names[@]}"; do
  summarize "$name" || status=1
done
exit $status
