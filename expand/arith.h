// Integer arithmetic: the expression evaluator behind let, (( )), $(( )) and integer variables.
#pragma once

// Set by every evaluation error; never cleared by evaluate itself. let clears it
// before its first expression, evaluate_checked before it starts.
extern bool arith_error;

// Base of the last base#digits constant read by the latest evaluation, -1 when it
// read none. typeset gives a new integer variable this base.
extern int arith_last_base;

// Evaluates the expression text (null counts as empty) and returns its value, a
// 32-bit signed integer (overflow wraps). Variables named in the text are read and
// assigned through the variable layer. A text of blanks only is 0. An error prints
// its message through the error routines and so normally unwinds to the innermost
// recovery point; when those routines return instead, the evaluation stops there,
// arith_error is set and the result is 0.
long evaluate(const char* text);

// The same with no recovery point in force, so that an error prints its message and
// returns here instead of abandoning the command. Clears arith_error first; returns
// true when an error occurred (value_out is then 0), false with the value in
// value_out otherwise. The caller's recovery point is back in place on return.
bool evaluate_checked(const char* text, long* value_out);

// Evaluates an integer assignment's text without a recovery point: evaluate_checked
// with the opposite polarity; false after printing the evaluator's message.
// base_out: the last explicit base, or 0 when none.
bool arith_assign(const char* text, long* out, int* base_out);
