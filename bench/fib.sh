# Recursive function calls: fib 20 (21891 calls); the result comes back in r.
fib() {
  if [ $1 -lt 2 ]; then
    r=$1
    return
  fi
  fib $(($1 - 1))
  set -- $1 $r
  fib $(($1 - 2))
  r=$(($2 + r))
}
fib 20
echo $r
