# A program-to-program pipe of 50 MB.
head -c 50000000 /dev/zero | cat >/dev/null
echo done
