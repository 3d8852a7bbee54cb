# Command substitution of a builtin with an argument: x=$(echo $i), 5000 times.
i=0
while [ $i -lt 5000 ]; do
  x=$(echo $i)
  i=$((i + 1))
done
echo $x $i
