# A read loop over a 100000-line file (made by run.sh in BENCH_READ_FILE) on standard input.
exec <"$BENCH_READ_FILE" || exit 1
while read a b c; do
  :
done
echo done
