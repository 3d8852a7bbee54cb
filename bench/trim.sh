# String trimming: ${x%.*} and ${x##*/}, 100000 times each.
x=/usr/local/share/archive/backup.2024.tar.gz
i=0
while [ $i -lt 100000 ]; do
  a=${x%.*}
  b=${x##*/}
  i=$((i + 1))
done
echo $a $b
