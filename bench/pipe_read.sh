# A pipeline into the shell's read loop: 100000 lines from seq.
seq 1 100000 | while read x; do :; done
echo done
