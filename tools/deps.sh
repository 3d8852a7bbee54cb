#!/usr/bin/env bash
# Checks for the programs and packages the project needs and installs what is missing.
#
#   tools/deps.sh [build] [test] [fuzz] [bench] [windows]
#                                     (no group: build, test and fuzz)
#
#   build   cmake, g++, ninja-build (or make)
#   test    libgtest-dev, python3, tmux, mandoc (the manual pages' lint),
#           dpkg-dev (the Debian package's library dependencies)
#   fuzz    clang, libclang-rt-14-dev (libFuzzer and the sanitizer run times)
#   bench   dash, bash, mksh, ksh (ksh93), hyperfine
#   windows g++-mingw-w64-x86-64 (the Windows cross build), wine64 (runs its tests)
#
# Run as root, it runs "apt-get update" once and "apt-get install -y" the missing Debian
# packages. Otherwise it names the packages to install and exits with status 1.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build test fuzz)

missing=()

full=()  # the missing packages to install with their recommendations

need_command() { # command package [full]
  command -v "$1" >/dev/null 2>&1 && return
  missing+=("$2")
  [ "${3:-}" = full ] && full+=("$2")
  return 0
}

need_package() { # package [full]
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] && return
  missing+=("$1")
  [ "${2:-}" = full ] && full+=("$1")
  return 0
}

for group in "${groups[@]}"; do
  case "$group" in
    build)
      need_command cmake cmake
      need_command g++ g++
      if ! command -v ninja >/dev/null 2>&1 && ! command -v make >/dev/null 2>&1; then
        missing+=(ninja-build)
      fi
      ;;
    test)
      need_package libgtest-dev
      need_command python3 python3
      need_command tmux tmux
      need_command mandoc mandoc
      need_command dpkg-shlibdeps dpkg-dev
      ;;
    fuzz)
      need_command clang++ clang
      need_package libclang-rt-14-dev
      ;;
    bench)
      need_command dash dash
      need_command bash bash
      need_command mksh mksh
      need_command ksh93 ksh
      need_command hyperfine hyperfine
      ;;
    windows)
      # installed with what they recommend, as the tests were run with them
      need_command x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64 full
      need_package wine64 full
      need_command wine wine full
      ;;
    *)
      echo "deps.sh: unknown group '$group' (build, test, fuzz, bench or windows)" >&2
      exit 2
      ;;
  esac
done

[ ${#missing[@]} -eq 0 ] && exit 0

# one name once, in the order found
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >&2
lean=()
for package in "${missing[@]}"; do
  [[ " ${full[*]-} " == *" $package "* ]] || lean+=("$package")
done
if [ ${#lean[@]} -gt 0 ]; then
  apt-get install -y -q --no-install-recommends "${lean[@]}" >&2
fi
if [ ${#full[@]} -gt 0 ]; then
  apt-get install -y -q "${full[@]}" >&2
fi
