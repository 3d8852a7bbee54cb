// Word expansion: one left-to-right pass over an encoded word builds its fields.
//
// Parameters, command and arithmetic substitutions, quote removal, field splitting
// and the marking of pattern characters and tildes happen in that one pass; each
// finished field then gets tilde expansion and file-name generation. The text of a
// field is built in one growable buffer that starts on the stack, so a field costs
// one allocation (its final copy) however it was put together.
#include "expand/expand.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "core/variables.h"
#include "exec/launch.h"
#include "exec/redirect.h"
#include "expand/arith.h"
#include "expand/brace.h"
#include "expand/comsub.h"
#include "expand/glob.h"
#include "expand/pattern.h"
#include "host/files.h"
#include "host/sysio.h"
#include "language/node.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"

namespace {

using uc = unsigned char;

// Pending ${...} word parts one expansion may nest.
constexpr int MAX_PENDING = 10;

// What a field being built needs when it is finished.
enum : unsigned {
    NOTE_GLOB = 0x1,   // an active pattern character under EXP_GLOB
    NOTE_TILDE = 0x2,  // a marked tilde
    NOTE_MARKS = 0x4,  // some marker byte, a doubled literal 0x80 included
};

// Where finished fields go: a vector, or (v null) only the first field is kept.
struct FieldSink {
    StringVector* v;
    char* first;
    int count;
};

// The state of one expansion of one word.
struct Expander {
    int flags;
    FieldSink* sink;
    char* buf;  // the field being built; buf[len] may always be written
    size_t len;
    size_t cap;
    bool started;     // the field exists even while empty ("" or unsplit text)
    int quote_depth;  // open quotes; characters read inside them are quoted
    int trims;        // pending # and % operators: their patterns are marked
    int pending;      // pending ${...} word parts
    int hold_split;   // word parts collected whole (= ? # %): IFS characters are data
    unsigned notes;
    size_t bracket_end;  // len right after the last marked '[' (a '^' there is marked too)
    char local[200];
};

void init_expander(Expander& x, int flags, FieldSink* sink) {
    x.flags = flags;
    x.sink = sink;
    x.buf = x.local;
    x.len = 0;
    x.cap = sizeof x.local;
    x.started = !(flags & EXP_SPLIT);
    x.quote_depth = 0;
    x.trims = 0;
    x.pending = 0;
    x.hold_split = 0;
    x.notes = 0;
    x.bracket_end = 0;
}

void release_expander(Expander& x) {
    if (x.buf != x.local) release_block(x.buf);
    x.buf = x.local;
}

// Room for need more bytes and the terminator; false (after the message) when
// memory ran out, and the bytes are then dropped.
bool grow(Expander& x, size_t need) {
    size_t cap = x.cap;
    while (cap < x.len + need + 1) cap *= 2;
    auto* bigger = static_cast<char*>(must_alloc(cap));
    if (!bigger) return false;
    memcpy(bigger, x.buf, x.len);
    if (x.buf != x.local) release_block(x.buf);
    x.buf = bigger;
    x.cap = cap;
    return true;
}

inline bool room(Expander& x, size_t need) { return x.len + need < x.cap || grow(x, need); }

void out_of_memory() { report_out_of_memory(MEMORY_ERROR); }

void sink_add(FieldSink* sink, char* s) {
    if (!s) return;
    if (sink->v) {
        if (!sv_append(sink->v, s)) {
            // more words than a vector can count: the list, not memory, is at fault
            if (sv_full(sink->v)) print_error_at("argument list too long");
            else out_of_memory();
            return;
        }
    } else if (!sink->first) {
        sink->first = s;
    }
    sink->count++;
}

char* copy_counted(const char* s, size_t n) {
    auto* c = static_cast<char*>(must_alloc(n + 1));
    if (!c) return nullptr;
    memcpy(c, s, n);
    c[n] = 0;
    return c;
}

// ---- tilde expansion ----

inline bool ends_tilde_name(char c) { return c == 0 || c == '/' || c == ':'; }

// The variable a marked tilde at p (the marker) stands for, and the bytes it
// covers; null when it is no expandable tilde (~user stays as it is).
const char* tilde_variable(const char* p, size_t* covered) {
    const char* after = p + 2;
    if (ends_tilde_name(after[0])) {
        *covered = 2;
        return "HOME";
    }
    if ((after[0] == '+' || after[0] == '-') && ends_tilde_name(after[1])) {
        *covered = 3;
        return after[0] == '+' ? "PWD" : "OLDPWD";
    }
    return nullptr;
}

// A new field with every marked tilde replaced by its directory; other markers
// stay for file-name generation, and a 0x80 byte of a value is doubled like any
// literal one.
char* expand_tildes(const char* field, size_t n, size_t* out_len) {
    size_t need = n;
    for (const char* p = field; *p; p++) {
        if (uc(*p) != PATTERN_MARK) continue;
        size_t covered;
        const char* name = p[1] == '~' ? tilde_variable(p, &covered) : nullptr;
        if (name) need += 2 * strlen(get_var(name, 0, false));
        if (p[1]) p++;
    }
    auto* out = static_cast<char*>(must_alloc(need + 1));
    if (!out) return nullptr;
    size_t k = 0;
    for (const char* p = field; *p;) {
        if (uc(*p) != PATTERN_MARK || !p[1]) {
            out[k++] = *p++;
            continue;
        }
        if (p[1] != '~') {
            out[k++] = *p++;
            out[k++] = *p++;
            continue;
        }
        size_t covered;
        const char* name = tilde_variable(p, &covered);
        if (!name) {
            out[k++] = '~';  // no expansion: the tilde is an ordinary character
            p += 2;
            continue;
        }
        const char* value = get_var(name, 0, false);
        for (const char* v = value; *v; v++) {
            if (uc(*v) == PATTERN_MARK) out[k++] = static_cast<char>(PATTERN_MARK);
            out[k++] = *v;
        }
        p += covered;
        // c:/ and /x make c:/x, not c://x
        if (*value && value[strlen(value) - 1] == '/' && *p == '/') p++;
    }
    out[k] = 0;
    *out_len = k;
    return out;
}

// ---- finishing fields ----

// Tilde expansion, then file-name generation or the plain field.
void emit_field(Expander& x, char* field, size_t n, unsigned notes) {
    bool fresh = false;  // field is a block of its own, not the build buffer
    if (notes & NOTE_TILDE) {
        field = expand_tildes(field, n, &n);
        if (!field) return;
        fresh = true;
    }
    if ((notes & NOTE_GLOB) && (x.flags & EXP_GLOB)) {
        StringVector* v = x.sink->v;
        if (v) {
            uint16_t before = v->count;
            generate_names(field, v);
            x.sink->count += v->count - before;
        } else if ((v = new_string_vector())) {
            generate_names(field, v);
            for (uint16_t i = 0; i < v->count; i++) sink_add(x.sink, v->items[i]);
        }
        return;
    }
    char* s = fresh ? field : copy_counted(field, n);
    if (!s) return;
    // outside a pattern context the markers have done their work
    if (!(x.flags & EXP_PATTERN) && (notes & (NOTE_MARKS | NOTE_TILDE))) remove_markers(s);
    sink_add(x.sink, s);
}

void finish_field(Expander& x) {
    x.buf[x.len] = 0;
    size_t n = x.len;
    unsigned notes = x.notes;
    x.len = 0;
    x.notes = 0;
    x.bracket_end = 0;
    x.started = false;
    emit_field(x, x.buf, n, notes);
}

// ---- characters ----

inline void put_byte(Expander& x, uc c) {
    if (c == PATTERN_MARK) {
        // a literal 0x80 is written as two markers, so that it stays itself
        x.buf[x.len++] = static_cast<char>(PATTERN_MARK);
        x.notes |= NOTE_MARKS;
    }
    x.buf[x.len++] = static_cast<char>(c);
}

inline void put_marker(Expander& x) {
    x.buf[x.len++] = static_cast<char>(PATTERN_MARK);
    x.notes |= NOTE_MARKS;
}

// One character of the word, of a value or of command output.
void put_char(Expander& x, uc c, bool quoted) {
    const int f = x.flags;
    if (!room(x, 3)) return;
    if (!quoted) {
        if ((f & EXP_SPLIT) && !x.hold_split && (char_class[c] & CLASS_IFS)) {
            // runs of separators make one break; leading and trailing ones none
            if (x.started) finish_field(x);
            return;
        }
        if ((f & (EXP_GLOB | EXP_PATTERN)) || x.trims) {
            if (c == '*' || c == '?' || c == '[') {
                put_marker(x);
                if (f & EXP_GLOB) x.notes |= NOTE_GLOB;
                x.buf[x.len++] = static_cast<char>(c);
                if (c == '[') x.bracket_end = x.len;
                x.started = true;
                return;
            }
            if (c == '^' && x.bracket_end && x.bracket_end == x.len) put_marker(x);
        }
        // PATH=~/bin:~/lib expands both tildes in an assignment
        if (c == '~' && (f & EXP_TILDE) &&
            (x.len == 0 ||
             (!(f & EXP_SPLIT) && (x.buf[x.len - 1] == '=' || x.buf[x.len - 1] == ':')))) {
            put_marker(x);
            x.notes |= NOTE_TILDE;
        }
    }
    put_byte(x, c);
    x.started = true;
}

// A value delivered with the current quote state.
void put_string(Expander& x, const char* s, size_t n) {
    if (x.quote_depth == 0) {
        for (size_t i = 0; i < n; i++) put_char(x, uc(s[i]), false);
        return;
    }
    if (!n) return;
    if (!memchr(s, PATTERN_MARK, n)) {
        if (!room(x, n)) return;
        memcpy(x.buf + x.len, s, n);
        x.len += n;
    } else {
        if (!room(x, 2 * n)) return;
        for (size_t i = 0; i < n; i++) put_byte(x, uc(s[i]));
    }
    x.started = true;
}

void put_number(Expander& x, long n) {
    // decimal digits from the right; the magnitude as unsigned, so LONG_MIN too
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    unsigned long m = n < 0 ? 0ul - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    do *--p = static_cast<char>('0' + m % 10);
    while ((m /= 10) != 0);
    if (n < 0) *--p = '-';
    put_string(x, p, static_cast<size_t>(end - p));
}

// ---- parameters ----

// A parameter's value: one string (the shared empty value when unset) or a list.
struct ParamValue {
    const char* text;
    char** list;
    int count;
    bool split_quoted;  // "$@", "${a[@]}": one field per element inside quotes
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_list_name(const char* name) { return (name[0] == '*' || name[0] == '@') && !name[1]; }

void positional_list(ParamValue& v, long from) {
    if (!vars.positional || from < 0 || from > vars.positional_count) return;
    v.list = vars.positional + from;
    v.count = vars.positional_count - static_cast<int>(from) + 1;
}

inline bool same_name(TreeNode* node, const char* name) {
    return node && strcmp(static_cast<VarEntry*>(node->key)->name, name) == 0;
}

// The values of an array's elements in the order of their subscripts.
void array_elements(ParamValue& v, const char* name) {
    TreeNode* first = find_first_element(name);
    int n = 0;
    for (TreeNode* node = first; same_name(node, name); node = tree_next(node)) n++;
    if (!n) return;
    auto* list = static_cast<char**>(must_alloc(n * sizeof(char*)));
    if (!list) return;
    int k = 0;
    for (TreeNode* node = first; k < n && same_name(node, name); node = tree_next(node))
        list[k++] = const_cast<char*>(var_text(static_cast<VarEntry*>(node->key), true));
    v.list = list;
    v.count = k;
}

// index: the subscript's value, -1 for [*], -2 for [@]; 0 without a subscript.
ParamValue param_value(const char* name, int index) {
    ParamValue v{null_value, nullptr, 0, false};
    if (is_list_name(name)) {
        v.split_quoted = name[0] == '@' || index == -2;
        positional_list(v, index > 0 ? index + 1 : 1);
    } else if (index < 0) {
        v.split_quoted = index == -2;
        if (is_digit(name[0])) {
            long n = 0;
            for (const char* p = name; is_digit(*p) && n < 1000; p++) n = n * 10 + (*p - '0');
            positional_list(v, n);
        } else {
            array_elements(v, name);
        }
    } else {
        v.text = var_text(find_var(name, index, false), true);
    }
    return v;
}

inline bool value_unset(const ParamValue& v) { return !v.list && is_null_value(v.text); }

// Absent for the operators: unset, or with the colon forms also empty.
bool value_absent(const ParamValue& v, bool colon) {
    if (v.list) return colon && v.count == 1 && !v.list[0][0];
    return is_null_value(v.text) || (colon && !v.text[0]);
}

// Between two elements of a list.
void list_separator(Expander& x, uc sep, bool split_quoted) {
    bool quoted = x.quote_depth > 0;
    bool breaks = (x.flags & EXP_SPLIT) && !x.hold_split;
    if (split_quoted && quoted) {
        if (breaks) {
            if (x.started) finish_field(x);
            // the quotes are still open: the next element is a field even when empty
            x.started = true;
        } else if (sep) {
            put_char(x, sep, false);
        }
        return;
    }
    if (sep) put_char(x, sep, quoted);
    else if (!quoted && breaks && x.started) finish_field(x);
}

// One string, cut by a # or % pattern when one is given.
void put_trimmed(Expander& x, const char* s, const char* pattern, unsigned op) {
    if (!pattern) {
        put_string(x, s, strlen(s));
    } else if ((op & ~PARAM_OP_BIT) == '#') {
        const char* rest = remove_prefix(s, pattern, op & PARAM_OP_BIT);
        put_string(x, rest, strlen(rest));
    } else {
        put_string(x, s, suffix_start(s, pattern, op & PARAM_OP_BIT));
    }
}

void put_value(Expander& x, const ParamValue& v, const char* pattern, unsigned op) {
    if (!v.list) {
        put_trimmed(x, v.text, pattern, op);
        return;
    }
    uc sep = uc(get_var("IFS", 0, false)[0]);
    for (int i = 0; i < v.count; i++) {
        if (i) list_separator(x, sep, v.split_quoted);
        put_trimmed(x, v.list[i], pattern, op);
    }
}

const char* scan(Expander& x, const char* p, uc stop);

// The text a word part put into the field since start, without its markers.
char* scanned_text(Expander& x, size_t start) {
    char* s = copy_counted(x.buf + start, x.len - start);
    if (s) remove_markers(s);
    return s;
}

bool too_deep(Expander& x) {
    if (x.pending < MAX_PENDING) return false;
    print_error_at("ridiculous ${} nesting");
    return true;
}

// The word of a -, =, ? or + operator, scanned into the field.
void word_part(Expander& x, const char* name, int index, unsigned c, const char* word) {
    if (too_deep(x)) return;
    size_t start = x.len;
    bool whole = c == '=' || c == '?';
    x.pending++;
    if (whole) x.hold_split++;
    scan(x, word, PARAM_CLOSE);
    x.pending--;
    if (whole) x.hold_split--;
    if (c == '=') {
        // the text stays in the field as the result
        if (char* text = scanned_text(x, start)) set_var(name, index < 0 ? 0 : index, text);
    } else if (c == '?') {
        if (x.len == start) print_error_at("%s: parameter null or not set", name);
        else if (char* text = scanned_text(x, start)) print_error_at("%s", text);
        x.len = start;
    }
}

// ${name#pattern} and its relatives: the pattern is scanned into the field, taken
// off again, and the trimmed value takes its place.
void trim_value(Expander& x, const char* name, int index, unsigned op, const char* word) {
    if (opt('u') && value_unset(param_value(name, index))) print_error_at("%s: unset variable", name);
    if (too_deep(x)) return;
    size_t start = x.len;
    int quotes = x.quote_depth;
    bool started = x.started;
    unsigned notes = x.notes;
    size_t bracket_end = x.bracket_end;
    // the pattern's characters are active even inside double quotes
    x.quote_depth = 0;
    x.trims++;
    x.hold_split++;
    x.pending++;
    scan(x, word, PARAM_CLOSE);
    x.pending--;
    x.hold_split--;
    x.trims--;
    x.buf[x.len] = 0;
    const char* pattern = x.buf + start;
    x.len = start;
    x.quote_depth = quotes;
    x.started = started;
    x.notes = notes;
    x.bracket_end = bracket_end;
    ParamValue v = param_value(name, index);
    // a list is written over the pattern element by element: keep a copy
    if (v.list && !(pattern = copy_string(pattern))) return;
    put_value(x, v, pattern, op);
}

// A subscript's value: -1 for *, -2 for @, else a decimal number 0 .. 32767.
int subscript_value(Expander& x, const char* sub, const char* name, bool length) {
    FieldSink sink{nullptr, nullptr, 0};
    Expander inner;
    init_expander(inner, x.flags & ~(EXP_GLOB | EXP_SWITCHES | EXP_BRACED | EXP_PATTERN), &sink);
    scan(inner, sub, SUBSCRIPT_CLOSE);
    if (inner.started) finish_field(inner);
    release_expander(inner);
    if (sink.count > 1) {
        print_error_at("%s: bad array value", "too many words");
        return 0;
    }
    const char* f = sink.count ? sink.first : "";
    if (f[0] == '*' && !f[1]) return -1;
    // ${#name[@]} reads the @ as a number, which it is not
    if (f[0] == '@' && !f[1] && !length) return -2;
    const char* p = f;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (!is_digit(*p)) {
        print_error_at("%s: bad array value", f);
        return 0;
    }
    long n = 0;
    for (; is_digit(*p); p++)
        if (n <= 32768) n = n * 10 + (*p - '0');
    if (*p) {
        print_error_at("%s: bad array value", f);
        return 0;
    }
    if (negative) n = -n;
    if (n < 0 || n > 32767) {
        print_error_at("%s: subscript out of range", name);
        return 0;
    }
    return static_cast<int>(n);
}

inline bool is_operator_byte(uc b) {
    switch (b & ~PARAM_OP_BIT) {
        case '-': case '=': case '?': case '+': case '#': case '%': return true;
        default: return false;
    }
}

long value_length(const char* name, int index) {
    if (is_list_name(name)) return vars.positional_count > 0 ? vars.positional_count : 0;
    if (index < 0) return count_elements(name);
    return static_cast<long>(strlen(var_text(find_var(name, index, false), true)));
}

// A parameter substitution; p is just after its opening code. Returns the byte
// after its end.
const char* parameter(Expander& x, const char* p) {
    const char* name = p;
    p += strlen(p) + 1;
    const char* subscript = nullptr;
    if (uc(*p) == SUBSCRIPT_OPEN) {
        subscript = p + 1;
        p = skip_word_item(p);
    }
    unsigned op = 0;
    if (is_operator_byte(uc(*p))) op = uc(*p++);
    const char* word = p;
    while (*p && uc(*p) != PARAM_CLOSE) p = skip_word_item(p);
    const char* after = *p ? p + 1 : p;

    bool length = name[0] == '#' && name[1];
    if (length) name++;
    int index = subscript ? subscript_value(x, subscript, name, length) : 0;
    if (length) {
        put_number(x, value_length(name, index));
        return after;
    }
    unsigned c = op & ~PARAM_OP_BIT;
    if (c == '#' || c == '%') {
        trim_value(x, name, index, op, word);
        return after;
    }
    ParamValue v = param_value(name, index);
    bool use_word = false;
    if (c) {
        bool absent = value_absent(v, op & PARAM_OP_BIT);
        use_word = c == '+' ? !absent : absent;
    }
    if (use_word) {
        word_part(x, name, index, c, word);
    } else if (c != '+') {
        if (opt('u') && value_unset(v)) print_error_at("unset variable %s", name);
        put_value(x, v, nullptr, 0);
    }
    return after;
}

// ---- substitutions ----

// The text of a substitution inside $((...)): as it stands when nothing in it
// needs expanding.
const char* arith_text(const char* text) {
    if (!strpbrk(text, "$`\\")) return text;
    return expand_text(text, 0);
}

void arithmetic(Expander& x, const char* text) {
    long value = evaluate(arith_text(text));
    put_number(x, value);
}

// Closes a command substitution's output, deleting its pipe file, however the
// expansion leaves.
struct OutputCloser {
    int fd;
    ~OutputCloser() { close_tracked(fd); }
};

// Delivers a piece of a substitution's output; newlines are held back (in
// *newlines) until a further character follows, so trailing newlines disappear.
void deliver_output(Expander& x, const char* chunk, size_t n, size_t* newlines, bool quoted) {
    for (size_t i = 0; i < n; i++) {
        uc c = uc(chunk[i]);
        if (c == '\n') {
            (*newlines)++;
            continue;
        }
        if (!c) continue;  // a field cannot hold a NUL byte
        for (; *newlines; (*newlines)--) put_char(x, '\n', quoted);
        put_char(x, c, quoted);
    }
}

// Releases the text of a captured substitution however the expansion leaves.
struct CaptureReleaser {
    OutputCapture* capture;
    ~CaptureReleaser() { release_block(capture->text); }
};

void command_substitution(Expander& x, const char* text) {
    OutputCapture captured{};
    int fd = run_command_substitution(text, &captured);
    bool quoted = x.quote_depth > 0;
    size_t newlines = 0;
    if (fd == COMSUB_CAPTURED) {
        CaptureReleaser releaser{&captured};
        deliver_output(x, captured.text, captured.length, &newlines, quoted);
        return;
    }
    if (fd < 0) return;
    OutputCloser closer{fd};
    char chunk[512];
    long n;
    while ((n = sys_read(fd, chunk, sizeof chunk)) > 0) {
        // output without end ($(< /dev/zero)) gives way to an interrupt
        poll_signals();
        deliver_output(x, chunk, static_cast<size_t>(n), &newlines, quoted);
    }
}

// Scans items from p until the end of the word or the stop code (PARAM_CLOSE or
// SUBSCRIPT_CLOSE of the enclosing item); returns where it stopped.
const char* scan(Expander& x, const char* p, uc stop) {
    for (;;) {
        uc code = uc(*p);
        switch (code) {
            case WORD_END:
                return p;
            case CH_PLAIN:
                if (!p[1]) return p + 1;
                put_char(x, uc(p[1]), x.quote_depth > 0);
                p += 2;
                break;
            case CH_SQUOTED:
            case CH_ESCAPED:
                if (!p[1]) return p + 1;
                put_char(x, uc(p[1]), true);
                p += 2;
                break;
            case SQ_OPEN:
            case DQ_OPEN:
                x.quote_depth++;
                x.started = true;  // "" is an empty field
                p++;
                break;
            case SQ_CLOSE:
            case DQ_CLOSE:
                if (x.quote_depth) x.quote_depth--;
                p++;
                break;
            case CH_COMSUB:
            case CH_ARITH: {
                const char* text = p + 1;
                p = text + strlen(text) + 1;
                if (code == CH_COMSUB) command_substitution(x, text);
                else arithmetic(x, text);
                break;
            }
            case PARAM_OPEN:
                p = parameter(x, p + 1);
                break;
            default:
                if (code == stop) return p;
                p++;  // a stray closing code
                break;
        }
    }
}

// ---- whole words ----

// A word of characters and quotes only, in which nothing is split, marked or
// expanded, becomes its field with one allocation. False when the word needs
// the full scan.
bool copy_plain_word(const char* word, FieldSink* sink, int flags) {
    size_t n = 0;
    int quotes = 0;
    bool quoted_somewhere = false;
    for (const char* p = word; *p;) {
        uc code = uc(*p);
        if (code == CH_PLAIN || code == CH_SQUOTED || code == CH_ESCAPED) {
            uc c = uc(p[1]);
            if (!c || c == PATTERN_MARK) return false;
            if (code == CH_PLAIN && !quotes) {
                if ((flags & EXP_SPLIT) && (char_class[c] & CLASS_IFS)) return false;
                if ((flags & (EXP_GLOB | EXP_PATTERN)) && (c == '*' || c == '?' || c == '['))
                    return false;
                if (c == '~' && (flags & EXP_TILDE)) return false;
            }
            n++;
            p += 2;
        } else if (code == SQ_OPEN || code == DQ_OPEN) {
            quotes++;
            quoted_somewhere = true;
            p++;
        } else if (code == SQ_CLOSE || code == DQ_CLOSE) {
            if (quotes) quotes--;
            p++;
        } else {
            return false;
        }
    }
    if (!n && !quoted_somewhere && (flags & EXP_SPLIT)) return true;  // no field at all
    auto* s = static_cast<char*>(must_alloc(n + 1));
    if (!s) return true;
    size_t k = 0;
    for (const char* p = word; *p;) {
        uc code = uc(*p);
        if (code <= CH_ESCAPED) {
            s[k++] = p[1];
            p += 2;
        } else {
            p++;
        }
    }
    s[k] = 0;
    sink_add(sink, s);
    return true;
}

// cmd -x a/b reaches a program that wants DOS switches as /x a\b.
void convert_switches(char* field, const char* word) {
    for (char* p = field; *p; p++)
        if (*p == '/') *p = '\\';
    bool quoted_start = uc(word[0]) == SQ_OPEN || uc(word[0]) == CH_ESCAPED;
    if (field[0] == '-' && !quoted_start) field[0] = '/';
}

void expand_to_sink(const char* word, FieldSink* sink, int flags) {
    if (!word) {
        print_error("eval: expanding a NULL");
        return;
    }
    if (opt('f')) flags &= ~EXP_GLOB;
    if ((shell_options.named & OPT_ALTERNATION) && (flags & EXP_GLOB) && !(flags & EXP_BRACED) &&
        has_brace_group(word)) {
        StringVector* v = sink->v ? sink->v : new_string_vector();
        if (!v) return;
        uint16_t before = v->count;
        expand_braces(word, v, flags);
        if (v == sink->v) sink->count += v->count - before;
        else
            for (uint16_t i = 0; i < v->count; i++) sink_add(sink, v->items[i]);
        return;
    }
    int before = sink->count;
    if (!copy_plain_word(word, sink, flags)) {
        Expander x;
        init_expander(x, flags, sink);
        scan(x, word, WORD_END);
        if (x.started) finish_field(x);
        release_expander(x);
    }
    if (flags & EXP_SWITCHES) {
        if (sink->v)
            for (int i = before; i < sink->count; i++) convert_switches(sink->v->items[i], word);
        else if (before == 0 && sink->first)
            convert_switches(sink->first, word);
    }
}

char* no_words[] = {nullptr};

}  // namespace

void expand_into(const char* word, StringVector* v, int flags) {
    FieldSink sink{v, nullptr, v ? v->count : 0};
    expand_to_sink(word, &sink, flags);
}

char** expand_words(char** words, int flags, ExtLineInfo* classification) {
    if (!words || !words[0]) return words;
    StringVector* v = new_string_vector();
    if (!v) return no_words;
    if (classification) {
        classification->flags = 0;
        classification->variable = nullptr;
        classification->separator = ' ';
    }
    bool classified = !classification;
    for (char** w = words; *w; w++) {
        expand_into(*w, v, flags);
        if (!classified && v->count > 0) {
            // the command name is known: its classification adjusts the arguments
            classified = true;
            classify_command(v->items[0], classification);
            uint32_t c = classification->flags;
            if (c & EXT_NOEXPAND) flags &= ~EXP_GLOB;
            if (c & EXT_NOSPLIT) flags &= ~EXP_SPLIT;
            if (c & EXT_SWITCH) {
                flags |= EXP_SWITCHES;
                // fields after the name that its own word produced are arguments too
                for (uint16_t i = 1; i < v->count; i++) convert_switches(v->items[i], *w);
            }
        }
    }
    char** items = sv_terminate(v);
    return items ? items : no_words;
}

char* expand_word(const char* word, int flags) {
    if (flags & EXP_GLOB) {
        StringVector* v = new_string_vector();
        if (!v) return null_value;
        expand_into(word, v, flags);
        return v->count ? v->items[0] : null_value;
    }
    FieldSink sink{nullptr, nullptr, 0};
    expand_to_sink(word, &sink, flags);
    return sink.first ? sink.first : null_value;
}

char* expand_target(const char* word, int flags) {
    StringVector* v = new_string_vector();
    if (!v) return null_value;
    expand_into(word, v, flags);
    if (v->count == 1) return v->items[0];
    if (v->count == 0) return null_value;
    // several names: the target is the word itself, unglobbed
    return expand_word(word, flags & ~EXP_GLOB);
}

char* expand_text(const char* text, int flags) {
    if (!text) text = "";
    if (!strpbrk(text, "$`\\") && !(flags & (EXP_SPLIT | EXP_GLOB | EXP_PATTERN | EXP_TILDE))) {
        char* copy = copy_string(text);
        return copy ? copy : null_value;
    }
    // The same text (an arithmetic expression in a loop or a function) comes back
    // again and again: the scanned word of a short one is kept, in the permanent
    // area, for a few texts at a time. The scan depends on nothing but the text.
    struct ScannedText {
        char* text;
        char* word;
    };
    static ScannedText scanned[16];
    ScannedText& slot = scanned[(reinterpret_cast<uintptr_t>(text) >> 3) % 16];
    if (slot.text && strcmp(slot.text, text) == 0) return expand_word(slot.word, flags);
    InputSource* source = new_source(SRC_STRING_NONL);
    if (!source) return null_value;
    source->read_ptr = text;
    ParseSave outer;
    save_parse_state(outer);
    push_source(source);
    int token;
    try {
        token = next_token(LEX_HEREDOC);
    } catch (...) {
        restore_parse_state(outer);
        throw;
    }
    char* word = scanner.value.word;
    restore_parse_state(outer);
    if (token != TOK_WORD) {
        print_error("eval: substitute error");
        return null_value;
    }
    size_t n = word_length(word) + 1;
    // a long text (a here-document body) is not worth keeping
    auto* kept = n <= 512 ? static_cast<char*>(shell_alloc(n)) : nullptr;
    if (kept) {
        char* kept_text = save_string(text);
        if (kept_text != null_value) {
            memcpy(kept, word, n);
            set_block_area(kept, 0);
            release_block(slot.text);
            release_block(slot.word);
            slot = {kept_text, kept};
        } else {
            release_block(kept);
        }
    }
    return expand_word(word, flags);
}
