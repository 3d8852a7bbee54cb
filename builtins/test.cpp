// test, [ and [[: a recursive-descent evaluator over the command's words.
#include "builtins/test.h"

#include <cstdint>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/set.h"
#include "core/errors.h"
#include "exec/redirect.h"
#include "host/files.h"
#include "host/sysio.h"

namespace {

// What a word is in an expression. -a and -o are unary in [[ and logical in
// test and [, so their rows carry both meanings and classify() picks one.
enum TestKind : unsigned char {
    TK_END,      // no word left
    TK_OPERAND,  // not an operator
    TK_UNARY,
    TK_BINARY,
    TK_NOT,
    TK_OPEN,
    TK_CLOSE,
    TK_AND,
    TK_OR,
    TK_FILE_OR_AND,    // -a
    TK_OPTION_OR_OR,   // -o
};

enum TestOp : unsigned char {
    OP_NONE,
    OP_EXISTS,
    OP_OPTION,
    OP_READ,
    OP_WRITE,
    OP_EXECUTE,
    OP_REGULAR,
    OP_DIRECTORY,
    OP_NOT_EMPTY_FILE,
    OP_TERMINAL,
    OP_EMPTY,
    OP_NOT_EMPTY,
    OP_STR_EQ,
    OP_STR_NE,
    OP_STR_LT,
    OP_STR_GT,
    OP_EQ,
    OP_NE,
    OP_GE,
    OP_GT,
    OP_LE,
    OP_LT,
    OP_CHAR_DEVICE,
    OP_BLOCK_DEVICE,
    OP_HIDDEN,
    OP_SYSTEM,
    OP_ARCHIVE,
    OP_NEVER,
    OP_ALWAYS,
    OP_NEWER,
    OP_OLDER,
    OP_SAME_FILE,
};

struct TestOperator {
    const char* name;
    TestKind kind;
    TestOp op;
};

// ORDER: searched from the top by exact comparison (40 rows).
const TestOperator test_operators[] = {
    {"-a", TK_FILE_OR_AND, OP_EXISTS},
    {"-o", TK_OPTION_OR_OR, OP_OPTION},
    {"-r", TK_UNARY, OP_READ},
    {"-w", TK_UNARY, OP_WRITE},
    {"-x", TK_UNARY, OP_EXECUTE},
    {"-f", TK_UNARY, OP_REGULAR},
    {"-d", TK_UNARY, OP_DIRECTORY},
    {"-s", TK_UNARY, OP_NOT_EMPTY_FILE},
    {"-t", TK_UNARY, OP_TERMINAL},
    {"-z", TK_UNARY, OP_EMPTY},
    {"-n", TK_UNARY, OP_NOT_EMPTY},
    {"=", TK_BINARY, OP_STR_EQ},
    {"!=", TK_BINARY, OP_STR_NE},
    {"<", TK_BINARY, OP_STR_LT},
    {">", TK_BINARY, OP_STR_GT},
    {"-eq", TK_BINARY, OP_EQ},
    {"-ne", TK_BINARY, OP_NE},
    {"-ge", TK_BINARY, OP_GE},
    {"-gt", TK_BINARY, OP_GT},
    {"-le", TK_BINARY, OP_LE},
    {"-lt", TK_BINARY, OP_LT},
    {"!", TK_NOT, OP_NONE},
    {"(", TK_OPEN, OP_NONE},
    {")", TK_CLOSE, OP_NONE},
    {"&&", TK_AND, OP_NONE},
    {"||", TK_OR, OP_NONE},
    {"-c", TK_UNARY, OP_CHAR_DEVICE},
    {"-b", TK_UNARY, OP_BLOCK_DEVICE},
    {"-u", TK_UNARY, OP_HIDDEN},
    {"-g", TK_UNARY, OP_SYSTEM},
    {"-k", TK_UNARY, OP_ARCHIVE},
    {"-p", TK_UNARY, OP_NEVER},
    {"-h", TK_UNARY, OP_NEVER},
    {"-L", TK_UNARY, OP_NEVER},
    {"-O", TK_UNARY, OP_ALWAYS},
    {"-G", TK_UNARY, OP_ALWAYS},
    {"-S", TK_UNARY, OP_NEVER},
    {"-nt", TK_BINARY, OP_NEWER},
    {"-ot", TK_BINARY, OP_OLDER},
    {"-ef", TK_BINARY, OP_SAME_FILE},
};

// Deeper bracket nesting than this is refused as a syntax error, so that a
// hostile word list cannot exhaust the stack.
constexpr int MAX_NESTING = 500;

struct TestState {
    char** words;
    int count;  // the closing bracket is not counted
    int pos;
    const char* name;  // the command name for messages
    bool double_bracket;
};

struct Classified {
    TestKind kind;
    TestOp op;
};

// Leaves the evaluation after a syntax error whose report returned (noexec).
struct TestAbort {};

Classified classify(const TestState& t, int index) {
    if (index >= t.count) return {TK_END, OP_NONE};
    const char* w = t.words[index];
    // every operator starts with one of these: the common operand costs one test
    if (!w[0] || !strchr("-=!<>()&|", w[0])) return {TK_OPERAND, OP_NONE};
    for (const TestOperator& row : test_operators) {
        // names are one to three characters: the first two decide nearly always
        if (row.name[0] != w[0] || row.name[1] != w[1]) continue;
        if (w[1] && strcmp(row.name + 2, w + 2) != 0) continue;
        if (row.kind == TK_FILE_OR_AND)
            return t.double_bracket ? Classified{TK_UNARY, OP_EXISTS} : Classified{TK_AND, OP_NONE};
        if (row.kind == TK_OPTION_OR_OR)
            return t.double_bracket ? Classified{TK_UNARY, OP_OPTION} : Classified{TK_OR, OP_NONE};
        return {row.kind, row.op};
    }
    return {TK_OPERAND, OP_NONE};
}

[[noreturn]] void syntax_error(const TestState& t) {
    print_error("%s: %s", t.name, "Syntax error");
    throw TestAbort{};
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer operand: an optional sign and decimal digits, nothing else.
// Values saturate far beyond 32 bits, so no input overflows.
long long integer_operand(const TestState& t, const char* s) {
    const char* p = s;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!is_digit(*p)) syntax_error(t);
    long long value = 0;
    for (; is_digit(*p); p++)
        if (value < 1000000000000000000LL) value = value * 10 + (*p - '0');
    if (*p) syntax_error(t);
    return negative ? -value : value;
}

// The host keeps no DOS attributes; a name whose last component starts with '.'
// is what it hides, so that stands for the hidden attribute.
bool hidden_name(const char* name) {
    const char* base = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\' || (p == name + 1 && *p == ':')) base = p + 1;
    return base[0] == '.' && base[1] && !(base[1] == '.' && !base[2]);
}

bool unary_test(const TestState& t, TestOp op, const char* operand) {
    SysStat st;
    switch (op) {
        case OP_EXISTS: return file_stat(operand, &st);
        case OP_OPTION: {
            int state = query_named_option(operand);
            if (state < 0) {
                print_warning("%s: unknown option - %s", t.name, operand);
                return false;
            }
            return state == 1;
        }
        case OP_READ: return file_access(operand, 4);
        case OP_WRITE: return file_access(operand, 2);
        case OP_EXECUTE: return file_access(operand, 1);
        case OP_REGULAR: return file_stat(operand, &st) && st.is_reg;
        case OP_DIRECTORY: return file_stat(operand, &st) && st.is_dir;
        case OP_NOT_EMPTY_FILE: return file_stat(operand, &st) && st.size > 0;
        case OP_TERMINAL: {
            long long fd = integer_operand(t, operand);
            return fd >= 0 && fd <= INT32_MAX && device_kind(static_cast<int>(fd)) >= 4;
        }
        case OP_EMPTY: return !operand[0];
        case OP_NOT_EMPTY: return operand[0] != 0;
        case OP_CHAR_DEVICE: return file_stat(operand, &st) && st.is_chr;
        case OP_HIDDEN: return file_stat(operand, &st) && hidden_name(operand);
        // examined, but the host has no block devices, system or archive bits a
        // DOS program would recognise
        case OP_BLOCK_DEVICE:
        case OP_SYSTEM:
        case OP_ARCHIVE: file_stat(operand, &st); return false;
        case OP_ALWAYS: return true;
        default: return false;
    }
}

bool binary_test(const TestState& t, TestOp op, const char* left, const char* right) {
    switch (op) {
        case OP_STR_EQ: return strcmp(left, right) == 0;
        case OP_STR_NE: return strcmp(left, right) != 0;
        case OP_STR_LT: return strcmp(left, right) < 0;
        case OP_STR_GT: return strcmp(left, right) > 0;
        case OP_NEWER:
        case OP_OLDER: {
            SysStat a, b;
            if (!file_stat(left, &a)) return false;
            time_t other = file_stat(right, &b) ? b.mtime : 0;
            return op == OP_NEWER ? a.mtime > other : a.mtime < other;
        }
        case OP_SAME_FILE: {
            // the device and file numbers decide: on a host that keeps case two
            // names differing only in case are two files
            SysStat a, b;
            return file_stat(left, &a) && file_stat(right, &b) && a.dev == b.dev && a.ino == b.ino;
        }
        default: break;
    }
    long long l = integer_operand(t, left), r = integer_operand(t, right);
    switch (op) {
        case OP_EQ: return l == r;
        case OP_NE: return l != r;
        case OP_GE: return l >= r;
        case OP_GT: return l > r;
        case OP_LE: return l <= r;
        default: return l < r;
    }
}

bool or_expr(TestState& t, int depth);

// primary: ! primary | ( or-expression ) | unary operand | operand [binary operand]
bool primary(TestState& t, int depth) {
    bool negated = false;
    for (;;) {
        Classified c = classify(t, t.pos);
        // a word in front of a binary operator is its left operand whatever it
        // looks like, so `-f = -f` and `! = x` compare strings
        Classified next = classify(t, t.pos + 1);
        if (c.kind != TK_END && next.kind == TK_BINARY) {
            const char* left = t.words[t.pos];
            t.pos += 2;
            if (t.pos >= t.count) syntax_error(t);
            const char* right = t.words[t.pos++];
            return negated != binary_test(t, next.op, left, right);
        }
        switch (c.kind) {
            case TK_NOT:
                negated = !negated;
                t.pos++;
                continue;
            case TK_OPEN: {
                if (depth >= MAX_NESTING) syntax_error(t);
                t.pos++;
                bool value = or_expr(t, depth + 1);
                if (classify(t, t.pos).kind != TK_CLOSE) syntax_error(t);
                t.pos++;
                return negated != value;
            }
            case TK_UNARY: {
                if (t.pos + 1 >= t.count) syntax_error(t);
                const char* operand = t.words[t.pos + 1];
                t.pos += 2;
                return negated != unary_test(t, c.op, operand);
            }
            case TK_OPERAND: return negated != (t.words[t.pos++][0] != 0);
            default: syntax_error(t);
        }
    }
}

// Both sides of a logical operator are always evaluated; a chain is walked in
// a loop rather than by recursion.
bool and_expr(TestState& t, int depth) {
    bool value = primary(t, depth);
    while (classify(t, t.pos).kind == TK_AND) {
        t.pos++;
        bool right = primary(t, depth);
        value = value && right;
    }
    return value;
}

bool or_expr(TestState& t, int depth) {
    bool value = and_expr(t, depth);
    while (classify(t, t.pos).kind == TK_OR) {
        t.pos++;
        bool right = and_expr(t, depth);
        value = value || right;
    }
    return value;
}

}  // namespace

int builtin_test(int argc, char** argv) {
    TestState t{argv + 1, argc - 1, 0, argv[0], false};
    const char* closing = nullptr;
    if (strcmp(argv[0], "[") == 0) {
        closing = "]";
    } else if (strcmp(argv[0], "[[") == 0) {
        closing = "]]";
        t.double_bracket = true;
    }
    if (closing) {
        if (t.count < 1 || strcmp(t.words[t.count - 1], closing) != 0)
            return print_warning("%s: missing '%s'", argv[0], closing);
        t.count--;
    }
    if (t.count == 0) return 1;
    bool value = false;
    try {
        RecoveryPoint point;
        value = or_expr(t, 0);
        if (t.pos < t.count) syntax_error(t);
    } catch (ShellUnwind&) {
        return 1;
    } catch (TestAbort&) {
        return 1;
    }
    return value ? 0 : 1;
}
