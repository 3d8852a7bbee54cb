# Command substitution of a builtin: x=$(echo a), 20000 times.
i=0
while [ $i -lt 20000 ]; do
  x=$(echo a)
  i=$((i + 1))
done
echo $x $i
