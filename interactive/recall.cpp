// History recall into the edit line: the previous and next entries, prefix scans
// and '!' references.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "interactive/edit.h"

// The history list is reached through recall_count, recall_text and
// recall_number. Until the history list offers them these answer an empty list.
int recall_count() { return 0; }
const char* recall_text(int) { return nullptr; }
int recall_number(int) { return 0; }
void recall_begin_line() { recall_reset_position(); }

namespace {

// An index into the list, not an entry number; it is kept between calls, so repeated recalls walk
// through the list.
int current_index = 0;  // -1 before the oldest entry ... count past the newest

const char* const NO_PREVIOUS = "No previous commands";
const char* const NO_MORE = "No more commands";
const char* const NO_MATCH = "No history match found";
const char* const TOO_LONG = "History line too long";

// The entry's text followed by suffix becomes the line.
const char* load_entry(EditBuffer* b, int index, const char* suffix, size_t suffix_length) {
    const char* text = recall_text(index);
    if (!text) return NO_MATCH;
    size_t n = strlen(text);
    // Checked before anything is copied, so an entry that is too long leaves the line as it was.
    // The longest result has EDIT_LINE_MAX - 2 characters.
    if (n + suffix_length + 1 >= static_cast<size_t>(EDIT_LINE_MAX)) return TOO_LONG;
    memcpy(b->text, text, n);
    // suffix must not point into b->text, which the copy above has just overwritten; recall_line
    // passes a pointer into its own copy.
    memcpy(b->text + n, suffix, suffix_length);
    b->end = b->cursor = static_cast<int>(n + suffix_length);
    b->text[b->end] = 0;
    return nullptr;
}

bool begins_with(const char* text, const char* prefix, int length) {
    // strncmp stops where both strings end, so "ab" against "ab" with length 5 compares equal; the
    // length test refuses it. Length 0 matches every entry.
    return strncmp(text, prefix, length) == 0 && strlen(text) >= static_cast<size_t>(length);
}

const char* recall_reference(EditBuffer* b, const char* line, int kind, int* match_length) {
    int count = recall_count();
    int length = static_cast<int>(strlen(line));
    int token = length;
    // On Enter the reference ends early and the rest is kept as suffix: "!ls -l" has token 3 and
    // suffix " -l", while "!12abc" has token 3 and suffix "abc". For other kinds the whole line is
    // the reference.
    if (kind == RECALL_ENTER) {
        if (line[1] == '!') {
            token = 2;
        } else if (isdigit(static_cast<unsigned char>(line[1])) || line[1] == '-') {
            token = 2;
            while (isdigit(static_cast<unsigned char>(line[token]))) token++;
        } else {
            token = 1;
            while (line[token] && !isspace(static_cast<unsigned char>(line[token]))) token++;
        }
    }
    const char* suffix = line + token;
    size_t suffix_length = strlen(suffix);
    *match_length = token - 1;
    if (*match_length == 0 || line[1] == '!') {
        if (count == 0) return NO_PREVIOUS;
        // "!" and "!!" take the entry at the recall position, or the newest when the position is
        // past the end.
        int index = current_index < count ? current_index : count - 1;
        if (index < 0) index = 0;
        return load_entry(b, index, suffix, suffix_length);
    }
    const char* p = line + 1;
    if (*p == '+' || *p == '-') p++;
    if (isdigit(static_cast<unsigned char>(*p))) {
        *match_length = -1;
        // The -1 just stored counts as length 0 in a later scan, which then accepts every entry.
        long number = strtol(line + 1, nullptr, 10);
        for (int i = count - 1; i >= 0; i--)
            if (number >= 0 && recall_number(i) == number)
                return load_entry(b, current_index = i, suffix, suffix_length);
    } else {
        // Searches from the newest, so the latest match wins. After "!ls" the match length stays
        // 2, and later scans look for "ls" too.
        for (int i = count - 1; i >= 0; i--) {
            const char* text = recall_text(i);
            if (text && begins_with(text, line + 1, *match_length))
                return load_entry(b, current_index = i, suffix, suffix_length);
        }
    }
    current_index = count - 1;
    return NO_MATCH;
}

}  // namespace

// One past the newest, so with 5 entries the next RECALL_PREVIOUS loads index 4.
void recall_reset_position() { current_index = recall_count(); }

// The line is copied first because it is emptied before the recall, yet prefix and suffix are
// still needed. A returned message therefore leaves the line empty; null means success.
const char* recall_line(int kind, EditBuffer* b, int* match_length) {
    char line[EDIT_LINE_MAX + 2];
    memcpy(line, b->text, b->end);
    line[b->end] = 0;
    b->cursor = b->end = 0;
    b->text[0] = 0;
    int count = recall_count();
    // The list may have become shorter since the last call.
    if (current_index > count) current_index = count;
    switch (kind) {
    case RECALL_PREVIOUS:
        // Held at -1, so repeated calls go no further and one RECALL_NEXT reaches the oldest
        // entry.
        if (--current_index < 0) {
            current_index = -1;
            return NO_PREVIOUS;
        }
        return load_entry(b, current_index, "", 0);
    case RECALL_NEXT:
        if (++current_index >= count) {
            current_index = count;
            return NO_MORE;
        }
        return load_entry(b, current_index, "", 0);
    case RECALL_SCAN_OLDER:
    case RECALL_SCAN_NEWER: {
        if (count == 0) return NO_MATCH;
        int step = kind == RECALL_SCAN_OLDER ? -1 : 1;
        int length = *match_length < 0 ? 0 : *match_length;
        // Starts beside the current entry so that repeated scans move on: with "ls", "cd", "ls -l"
        // and prefix "ls", scanning older from position 3 finds 2, then 0.
        for (int i = current_index + step; i >= 0 && i < count; i += step) {
            const char* text = recall_text(i);
            if (text && begins_with(text, line, length))
                return load_entry(b, current_index = i, "", 0);
        }
        current_index = count - 1;
        return NO_MATCH;
    }
    default:
        return recall_reference(b, line, kind, match_length);
    }
}
