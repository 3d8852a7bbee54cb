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

// arith_assign (declared in core/pending.h) is defined beside these: evaluate_checked
// with the opposite polarity and the last explicit base reported as 0 when none.
