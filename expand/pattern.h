// The pattern matcher: whole and prefix matching of marked patterns, and the trimming search.
#pragma once
#include <cstddef>

// In an expanded field this byte in front of a character makes it active: a marked
// '*', '?' or '[' is a pattern character, a marked '^' right after a marked '[' negates
// the bracket, and any other marked character stands for itself. A literal 0x80 byte is
// therefore written as two markers. Unmarked characters always match themselves.
inline constexpr unsigned char PATTERN_MARKER = 0x80;

// What the matcher looks for.
enum MatchMode : int {
    MATCH_WHOLE = 0,     // the pattern must cover the entire subject (file names, case, %)
    MATCH_SHORTEST = 1,  // the shortest prefix of the subject the pattern matches (#)
    MATCH_LONGEST = 2,   // the longest such prefix (##)
};

// Matches subject against pattern. With fold the letters A-Z compare as a-z on both
// sides, bracket ranges included. When end_out is given and the match succeeds it gets
// the end of the matched prefix (the end of the subject in whole mode). Never
// allocates; time is bounded by the product of the two lengths.
bool match_pattern(const char* subject, const char* pattern, bool fold, const char** end_out,
                   int mode);

// The same on counted strings, which need not be terminated (a component of a path,
// a name from a listing). end_out gets the length of the matched prefix.
bool match_pattern_n(const char* subject, size_t subject_length, const char* pattern,
                     size_t pattern_length, bool fold, size_t* end_out, int mode);

// ${v#p} and ${v##p}: the rest of value after the shortest (longest) prefix the pattern
// matches, or value itself when none does. The result points into value.
const char* remove_prefix(const char* value, const char* pattern, bool longest);

// Where ${v%p} (${v%%p} with longest) cuts value: the start of the rightmost (leftmost)
// suffix the pattern matches as a whole, or the length of value when none does. The
// empty suffix at the very end counts, so a pattern that matches nothing but the empty
// string, such as a lone '*', removes nothing in the shortest form.
size_t suffix_start(const char* value, const char* pattern, bool longest);

// ${v%p} and ${v%%p}: a copy of value in the current area cut before the suffix found
// by suffix_start, or value itself when nothing is cut. Null only if memory ran out
// (after the message).
const char* remove_suffix(const char* value, const char* pattern, bool longest);

// True when the text holds an active '*', '?' or '['.
bool has_pattern_chars(const char* text);
bool has_pattern_chars_n(const char* text, size_t length);

// Removes every marker from s in place (a doubled marker leaves one 0x80 byte).
void remove_markers(char* s);

// One element of a pattern starting at p (p < end): past a marked character, past a
// whole bracket expression when p is an active '[' (to end when the bracket is not
// closed), else past the plain character.
const char* skip_pattern_element(const char* p, const char* end);
// True when p starts an active '*', '?' or '['.
inline bool is_active_element(const char* p, const char* end) {
    return end - p >= 2 && static_cast<unsigned char>(p[0]) == PATTERN_MARKER &&
           (p[1] == '*' || p[1] == '?' || p[1] == '[');
}
