// Helpers shared by the scanner and parser tests: sources over text, token and
// tree pictures, error capture.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "language/alias.h"
#include "language/heredoc.h"
#include "language/node.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"

namespace langtest {

// An encoded word written as in the tables (codes and characters), without its final 0.
inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// The bytes of an encoded word without its final 0: the scanner stores a word in a
// block of exactly its size.
inline std::string word_bytes(const char* w) { return std::string(w, block_size(w) - 1); }

// The characters of a word with the quoting codes taken out; substitutions show as
// their code in angle brackets.
inline std::string word_text(const char* w) {
    std::string s;
    for (const char* p = w; *p;) {
        unsigned char code = static_cast<unsigned char>(*p);
        if (code >= CH_PLAIN && code <= CH_ESCAPED) {
            s.push_back(p[1]);
            p += 2;
        } else if (code >= SQ_OPEN && code <= DQ_CLOSE) {
            p++;
        } else {
            s += "<" + std::to_string(code) + ">";
            p = skip_word_item(p);
        }
    }
    return s;
}

// Every token of the current source up to the end of input, one picture each,
// separated by blanks: words as their text, redirections as r<unit>/<type in hex>,
// the others by their names.
inline std::string scan_all(int flags) {
    std::string out;
    for (int guard = 0; guard < 1000; guard++) {
        int t = next_token(flags);
        if (t == TOK_EOF) break;
        if (!out.empty()) out += ' ';
        if (t == TOK_WORD) {
            out += word_text(scanner.value.word);
        } else if (t == TOK_REDIR) {
            char buf[32];
            snprintf(buf, sizeof buf, "r%d/%x", scanner.value.redirect->unit, scanner.value.redirect->type);
            out += buf;
        } else {
            out += token_name(t);
        }
    }
    return out;
}

// A tree as nested kinds: "4(1,4(16(1),1))"; missing children are left out.
inline std::string shape(const ParseNode* n) {
    if (!n) return "-";
    std::string s = std::to_string(n->kind);
    if (n->left || n->right) {
        s += "(";
        if (n->left) s += shape(n->left);
        if (n->right) s += (n->left ? "," : "-,") + shape(n->right);
        s += ")";
    }
    return s;
}

// The texts of a word array joined by '|'; "none" for a missing array.
inline std::string words(char** v) {
    if (!v) return "none";
    std::string s;
    for (; *v; v++) {
        if (!s.empty()) s += '|';
        s += word_text(*v);
    }
    return s;
}

inline std::string read_file(const char* name) {
    std::string s;
    FILE* f = fopen(name, "rb");
    if (!f) return "<missing>";
    int c;
    while ((c = fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
    fclose(f);
    return s;
}

inline bool exists(const char* name) {
    FILE* f = fopen(name, "rb");
    if (f) fclose(f);
    return f != nullptr;
}

// Runs the scanner and parser in an area of their own, with errors that report
// and return (noexec, not interactive) so that a test can look at what follows.
class LanguageTest : public ::testing::Test {
protected:
    static constexpr int LEVEL = 7;
    int saved_area = 0;
    ShellOptions saved_options{};
    bool saved_interactive = false;
    ParseSave saved_parse{};

    void SetUp() override {
        build_class_table();
        saved_area = current_area;
        current_area = LEVEL;
        saved_options = shell_options;
        saved_interactive = interactive;
        save_parse_state(saved_parse);
        set_opt('n', true);
        set_opt('e', false);
        set_opt('k', false);
        interactive = false;
    }

    void TearDown() override {
        drop_pending_heredocs();
        release_heredocs(LEVEL);
        release_area(LEVEL);
        current_area = saved_area;
        shell_options = saved_options;
        interactive = saved_interactive;
        restore_parse_state(saved_parse);
    }

    // A source over a copy of text; SRC_STRING supplies a final newline.
    InputSource* text_source(const char* text, int kind = SRC_STRING) {
        InputSource* s = new_source(kind);
        s->read_ptr = copy_string(text);
        return s;
    }

    // Makes a string source over text the current one.
    void read_from(const char* text, int kind = SRC_STRING) { scanner.source = text_source(text, kind); }
};

}  // namespace langtest
