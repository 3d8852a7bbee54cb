// vi-style editing of the terminal input line: insert and command modes on a
// one-row window that scrolls sideways.
#pragma once

// Edits one line on the console into edit_buffer (no newline appended) and
// returns its length; -1 when the input has ended or the end-of-file key was
// typed. The prompt has already been printed.
int read_vi_line();

// Pure helpers of the command set, open to the tests: word motions over text of
// length n from index at. A "word" is a run of letters, digits and '_' or a run of
// other non-blank characters; a big word is any run of non-blanks.
int vi_next_word(const char* text, int n, int at, int count, bool big);
int vi_previous_word(const char* text, int n, int at, int count, bool big);
int vi_word_end(const char* text, int n, int at, int count, bool big);
