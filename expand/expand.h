// Word expansion: encoded words to fields.
#pragma once

struct StringVector;
struct ExtLineInfo;

enum : int {
    EXP_SPLIT = 0x01,     // split unquoted text at IFS characters
    EXP_GLOB = 0x02,      // file-name generation (and brace expansion)
    EXP_PATTERN = 0x04,   // pattern context: mark pattern characters, no file names
    EXP_TILDE = 0x10,     // tilde expansion at the start of a field
    EXP_SWITCHES = 0x20,  // DOS switch conversion of the arguments
    EXP_BRACED = 0x40,    // internal: brace expansion already done
};

// The byte placed before an active pattern character or an expandable tilde.
inline constexpr unsigned char PATTERN_MARK = 0x80;

// A new null-terminated vector of fields (current area); an empty or absent list
// is returned as it is. classification may be null.
char** expand_words(char** words, int flags, ExtLineInfo* classification);
// The first resulting field, or the shared empty value when there is none.
char* expand_word(const char* word, int flags);
// Redirection-target expansion.
char* expand_target(const char* word, int flags);
// Plain text scanned as one word in substitution mode, then expanded.
char* expand_text(const char* text, int flags);
// Appends the word's fields to v.
void expand_into(const char* word, StringVector* v, int flags);
