# An arithmetic loop: i=$((i+1)) up to 200000.
i=0
while [ $i -lt 200000 ]; do
  i=$((i + 1))
done
echo $i
