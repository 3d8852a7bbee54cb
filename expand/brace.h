// Brace expansion: a{b,c}d becomes abd acd, on the encoded word, before anything else.
#pragma once

struct StringVector;

// True when the word holds a brace group that brace expansion would take apart: a
// plain '{' outside quotes and brackets that is not immediately followed by a plain
// '}' (so "{}" and "a{}b" stay as they are).
bool has_brace_group(const char* word);

// Appends to v the fields of every alternative of the word, in the order of the
// alternatives (not sorted). Each alternative is brace-expanded again and finally
// expanded with flags plus EXP_BRACED. "Mis-matched {}." for a group without its
// closing brace.
void expand_braces(const char* word, StringVector* v, int flags);
