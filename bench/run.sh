#!/usr/bin/env bash
# Times quillon32 (a Release build in build-bench/) against dash, bash and mksh on
# every benchmark script beside this one, and prints one line a benchmark: each
# shell's mean time and its ratio to dash.
#
#   bench/run.sh                 every benchmark
#   bench/run.sh fib glob        the named ones
#   BENCH_RUNS=10 bench/run.sh   runs a shell and a benchmark (default 3)
#
# Before it is timed, each shell runs the benchmark once and must end with status 0
# and print what dash prints; a shell that does not is shown as "wrong" instead of
# a time. hyperfine does the timing when it is installed, else a loop here does.
# Installs dash, bash, mksh and hyperfine from Debian when run as root.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source tools/lib.sh
root=$PWD
runs=${BENCH_RUNS:-3}

tools/deps.sh build bench || echo "bench: going on with what is installed" >&2

quillon=$root/build-bench/bin/quillon32
if ! configure_and_build build-bench build-bench/build.log -DCMAKE_BUILD_TYPE=Release \
     -DQUILLON_TESTS=OFF -DQUILLON_SANITIZE=OFF -- quillon32; then
  echo "bench: quillon32 did not build; timing the others" >&2
  quillon=
fi

names=()
if [ $# -gt 0 ]; then
  for name in "$@"; do
    [ -f "bench/$name.sh" ] || { echo "bench: no benchmark bench/$name.sh" >&2; exit 2; }
    names+=("$name")
  done
else
  for path in bench/*.sh; do
    name=${path##*/}
    name=${name%.sh}
    [ "$name" = run ] || names+=("$name")
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/glob" "$work/run" "$work/tmp"
(cd "$work/glob" && for i in $(seq -w 1 10000); do : >"f$i.txt"; done)
export BENCH_GLOB_DIR=$work/glob
export TMP=$work/tmp  # where quillon32 puts its pipe and substitution files

shells=(quillon32 dash bash mksh)
declare -A program=()
[ -n "$quillon" ] && program[quillon32]=$quillon
for shell in dash bash mksh; do
  if command -v "$shell" >/dev/null 2>&1; then
    program[$shell]=$(command -v "$shell")
  fi
done

# check SHELL SCRIPT: the output of one run, or nothing and status 1 when it failed
check() {
  (cd "$work/run" && "${program[$1]}" "$2" </dev/null 2>&1)
}

# time_loop COMMAND...: the mean wall time of runs of COMMAND, in seconds
time_loop() {
  local total=0 start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    (cd "$work/run" && "$@" </dev/null >/dev/null 2>&1)
    end=$(date +%s%N)
    total=$((total + end - start))
  done
  awk -v ns="$total" -v n="$runs" 'BEGIN { printf "%.4f", ns / n / 1e9 }'
}

# time_all SCRIPT SHELL...: "shell seconds" lines for the shells, timed together
time_all() {
  local script=$1
  shift
  if command -v hyperfine >/dev/null 2>&1; then
    local args=() shell
    for shell in "$@"; do
      args+=(-n "$shell" "'${program[$shell]}' '$script'")
    done
    (cd "$work/run" && hyperfine -N --style none --warmup 1 --runs "$runs" \
       --export-json "$work/times.json" "${args[@]}" >/dev/null 2>&1 </dev/null)
    python3 -c '
import json, sys
for result in json.load(open(sys.argv[1]))["results"]:
    print(result["command"], "%.4f" % result["mean"])' "$work/times.json"
  else
    local shell
    for shell in "$@"; do
      echo "$shell $(time_loop "${program[$shell]}" "$script")"
    done
  fi
}

timer=loop
command -v hyperfine >/dev/null 2>&1 && timer=hyperfine
echo "mean of $runs runs ($timer); ratio to dash in brackets"
for name in "${names[@]}"; do
  script=$root/bench/$name.sh
  declare -A verdict=() seconds=()
  reference=
  [ -n "${program[dash]:-}" ] && reference=$(check dash "$script" || echo "dash failed")
  timed=()
  for shell in "${shells[@]}"; do
    if [ -z "${program[$shell]:-}" ]; then
      verdict[$shell]="not installed"
      [ "$shell" = quillon32 ] && verdict[$shell]="not built"
      continue
    fi
    if ! output=$(check "$shell" "$script"); then
      verdict[$shell]="failed"
    elif [ "$shell" != dash ] && [ -n "$reference" ] && [ "$output" != "$reference" ]; then
      verdict[$shell]="wrong"
    else
      timed+=("$shell")
    fi
  done
  if [ ${#timed[@]} -gt 0 ]; then
    while read -r shell value; do
      seconds[$shell]=$value
    done < <(time_all "$script" "${timed[@]}")
  fi
  line=$(printf '%-11s' "$name")
  for shell in "${shells[@]}"; do
    if [ -n "${seconds[$shell]:-}" ]; then
      if [ -n "${seconds[dash]:-}" ]; then
        ratio=$(awk -v a="${seconds[$shell]}" -v b="${seconds[dash]}" \
                'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }')
      else
        ratio="-"
      fi
      line+=$(printf '  %s %7.3f s %-9s' "$shell" "${seconds[$shell]}" "($ratio)")
    else
      line+=$(printf '  %s %-19s' "$shell" "${verdict[$shell]:-failed}")
    fi
  done
  printf '%s\n' "$line" | sed 's/ *$//'
  unset verdict seconds
done
