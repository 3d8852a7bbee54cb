# Helpers shared by the commands in tools/ and bench/; sourced, not run.
# The caller has cd'd to the repository root.

# The number of jobs for builds and runs: the cores this machine has.
jobs_count() {
  nproc 2>/dev/null || echo 2
}

# configure_and_build DIR LOG [cmake option...] [-- target...]
# Configures the build directory DIR (Ninja when available, on first use) and builds
# the targets (all by default). The output goes to LOG and is shown only on failure,
# on standard error. Returns 1 when configuring failed, 2 when building failed.
# With KEEP_GOING=1 the build goes on past a failing target, so that whatever
# does build can still be tested.
configure_and_build() {
  local dir=$1 log=$2
  shift 2
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")

  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
  fi
  mkdir -p "$(dirname "$log")"
  : >"$log"
  if ! cmake -S . -B "$dir" "${generator[@]}" "${options[@]}" >>"$log" 2>&1; then
    echo "Configuring $dir failed; the end of $log:" >&2
    tail -n 60 "$log" >&2
    return 1
  fi
  local target_args=() tool_args=()
  [ ${#targets[@]} -gt 0 ] && target_args=(--target "${targets[@]}")
  if [ "${KEEP_GOING:-0}" = 1 ]; then
    if grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
      tool_args=(-- -k 0)
    else
      tool_args=(-- -k)
    fi
  fi
  if ! cmake --build "$dir" -j "$(jobs_count)" "${target_args[@]}" "${tool_args[@]}" \
       >>"$log" 2>&1; then
    echo "Building in $dir failed; the errors in $log:" >&2
    local faults='^FAILED:|error:|Error [0-9]|undefined reference'
    if grep -q -E "$faults" "$log"; then
      grep -E -A8 "$faults" "$log" | head -n 150 >&2
    else
      tail -n 60 "$log" >&2
    fi
    return 2
  fi
}

# last_tally TEXT: the numbers of the last "N passed, N failed" line of TEXT,
# as "N N"; nothing when there is none.
last_tally() {
  printf '%s\n' "$1" | sed -n -E 's/^([0-9]+) passed, ([0-9]+) failed.*$/\1 \2/p' | tail -n 1
}
