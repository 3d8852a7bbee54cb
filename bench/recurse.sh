# Recursive shell functions: f calls itself 20 deep, 2000 times.
f() {
  if [ $1 -gt 0 ]; then
    f $(($1 - 1))
  fi
}
i=0
while [ $i -lt 2000 ]; do
  f 20
  i=$((i + 1))
done
echo $i
