// test, [ and [[: conditional expressions over files, strings, numbers and options.
#pragma once

// The handler of test, [ and [[ (builtins/builtins.h declares it for the table):
// 0 when the expression is true, 1 when it is false or wrong. argv[0] decides the
// form: "[" and "[[" need their closing bracket as the last word, and in "[[" the
// words -a and -o are the file-exists and option-set tests instead of and/or.
int builtin_test(int argc, char** argv);
