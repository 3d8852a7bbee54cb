# Globbing a directory of 10,000 files (made by run.sh in BENCH_GLOB_DIR), 20 times.
cd "$BENCH_GLOB_DIR" || exit 1
n=0
while [ $n -lt 20 ]; do
  set -- *
  n=$((n + 1))
done
echo $# $1
