# A text job: case, ${x##*/}, ${x%% *} and a function call on each of 20000 lines.
tally() {
  seen=$((seen + 1))
  last=$1
}
c=0 h=0 o=0 seen=0 n=0
while [ $n -lt 5000 ]; do
  for line in "/usr/src/app/main.c 120 lines" "/usr/include/stdio.h 900 lines" \
              "/home/me/notes.txt 3 lines" "/etc/profile 40 lines"; do
    name=${line##*/}
    path=${line%% *}
    case $name in
      *.c\ *) c=$((c + 1)) ;;
      *.h\ *) h=$((h + 1)) ;;
      *) o=$((o + 1)) ;;
    esac
    tally "$path"
  done
  n=$((n + 1))
done
echo $c $h $o $seen $last
