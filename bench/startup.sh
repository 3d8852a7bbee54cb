# Start-up and exit: run.sh times "SHELL -c :" for this one, and reports the resident
# memory of a shell started with -c (read while it waits on its standard input).
:
