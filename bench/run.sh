#!/usr/bin/env bash
# Times quillon32 (a Release build in build-bench/) against dash, bash, mksh and ksh93
# on every benchmark script beside this one, and prints one line a benchmark: each
# shell's median time and its ratio to dash, and at the end of the line quillon32's
# ratio to ksh93 (which, like quillon32, runs substitutions of builtins in-process).
# The benchmark "startup" times "SHELL -c :" instead of a script, and is followed by
# a line "memory" with the resident memory of each shell started with -c.
#
#   bench/run.sh                 every benchmark
#   bench/run.sh fib glob        the named ones
#   BENCH_ALSO='old=/tmp/quillon32' bench/run.sh   times more programs beside them
#                                (name=path pairs separated by blanks)
#   BENCH_RUNS=10 bench/run.sh   runs a shell and a benchmark (default 5; startup
#                                100 times as many)
#
# Before it is timed, each shell runs the benchmark once and must end with status 0
# and print what dash prints; a shell that does not is shown as "wrong" instead of
# a time. hyperfine does the timing when it is installed, else a loop here does.
# Installs dash, bash, mksh, ksh (ksh93) and hyperfine from Debian when run as root.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source tools/lib.sh
root=$PWD
runs=${BENCH_RUNS:-5}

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
seq 1 100000 | awk '{ print "line" $1, "of the", "file with five words" }' >"$work/read.txt"
export BENCH_READ_FILE=$work/read.txt
export TMP=$work/tmp  # where quillon32 puts its pipe and substitution files

shells=(quillon32 dash bash mksh ksh93)
declare -A program=()
[ -n "$quillon" ] && program[quillon32]=$quillon
for pair in ${BENCH_ALSO:-}; do
  shells+=("${pair%%=*}")
  program[${pair%%=*}]=${pair#*=}
done
for shell in dash bash mksh ksh93; do
  if command -v "$shell" >/dev/null 2>&1; then
    program[$shell]=$(command -v "$shell")
  fi
done

# check SHELL SCRIPT: the output of one run, or nothing and status 1 when it failed
check() {
  if [ "${2##*/}" = startup.sh ]; then
    (cd "$work/run" && "${program[$1]}" -c : </dev/null 2>&1)
  else
    (cd "$work/run" && "${program[$1]}" "$2" </dev/null 2>&1)
  fi
}

# command_of SHELL SCRIPT: the command line that runs the benchmark SCRIPT in SHELL
command_of() {
  if [ "${2##*/}" = startup.sh ]; then
    echo "'${program[$1]}' -c :"
  else
    echo "'${program[$1]}' '$2'"
  fi
}

# memory SHELL: the peak resident memory in KB of SHELL started with -c, read from
# the kernel while the shell waits on its standard input (a child's ru_maxrss would
# carry over the peak of the process that started it)
memory() {
  python3 - "${program[$1]}" <<'PY'
import subprocess, sys, time
child = subprocess.Popen([sys.argv[1], "-c", "read x"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, cwd=".")
peak = None
for _ in range(200):
    time.sleep(0.01)
    try:
        with open(f"/proc/{child.pid}/stat") as handle:
            waiting = handle.read().split(")")[-1].split()[0] == "S"
        if waiting:
            with open(f"/proc/{child.pid}/status") as handle:
                for line in handle:
                    if line.startswith("VmHWM:"):
                        peak = int(line.split()[1])
            break
    except OSError:
        break
child.communicate(b"\n")
print(peak if peak is not None else "-")
PY
}

# time_loop RUNS COMMAND...: the median wall time of runs of COMMAND, in seconds
time_loop() {
  local count=$1 start end
  shift
  for _ in $(seq "$count"); do
    start=$(date +%s%N)
    (cd "$work/run" && "$@" </dev/null >/dev/null 2>&1)
    end=$(date +%s%N)
    echo $((end - start))
  done | sort -n | awk '{ t[NR] = $1 } END { printf "%.4f", (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) / 1e9 }'
}

# time_all SCRIPT SHELL...: "shell seconds" lines for the shells, timed together
time_all() {
  local script=$1 count=$runs
  shift
  [ "${script##*/}" = startup.sh ] && count=$((runs * 100))
  if command -v hyperfine >/dev/null 2>&1; then
    local args=() shell
    for shell in "$@"; do
      args+=(-n "$shell" "$(command_of "$shell" "$script")")
    done
    (cd "$work/run" && hyperfine -N --style none --warmup 1 --runs "$count" \
       --export-json "$work/times.json" "${args[@]}" >/dev/null 2>&1 </dev/null)
    python3 -c '
import json, sys
for result in json.load(open(sys.argv[1]))["results"]:
    print(result["command"], "%.5f" % result["median"])' "$work/times.json"
  else
    local shell
    for shell in "$@"; do
      if [ "${script##*/}" = startup.sh ]; then
        echo "$shell $(time_loop "$count" "${program[$shell]}" -c :)"
      else
        echo "$shell $(time_loop "$count" "${program[$shell]}" "$script")"
      fi
    done
  fi
}

timer=loop
command -v hyperfine >/dev/null 2>&1 && timer=hyperfine
echo "median of $runs runs ($timer; startup: $((runs * 100))); ratio to dash in brackets"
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
      line+=$(printf '  %s %8.4f s %-9s' "$shell" "${seconds[$shell]}" "($ratio)")
    else
      line+=$(printf '  %s %-19s' "$shell" "${verdict[$shell]:-failed}")
    fi
  done
  if [ -n "${seconds[quillon32]:-}" ] && [ -n "${seconds[ksh93]:-}" ]; then
    line+=$(awk -v a="${seconds[quillon32]}" -v b="${seconds[ksh93]}" \
            'BEGIN { if (b > 0) printf "  quillon32/ksh93 %.2fx", a / b }')
  fi
  printf '%s\n' "$line" | sed 's/ *$//'
  if [ "$name" = startup ]; then
    line=$(printf '%-11s' memory)
    for shell in "${shells[@]}"; do
      if [ -n "${program[$shell]:-}" ]; then
        line+=$(printf '  %s %6s KB' "$shell" "$(cd "$work/run" && memory "$shell")")
      fi
    done
    printf '%s\n' "$line"
  fi
  unset verdict seconds
done
