// The arithmetic evaluator: an operator-precedence parser over an explicit operand stack.
#include "expand/arith.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/errors.h"
#include "core/memory.h"
#include "core/variables.h"

bool arith_error = false;
int arith_last_base = -1;

namespace {

// Token codes. A code is also the token's row in arith_operators. ORDER TOKENS
enum : uint8_t {
    ARITH_OPEN,         // (
    ARITH_CLOSE,        // )
    ARITH_NOT,          // !
    ARITH_COMPL,        // ~
    ARITH_POST_INC,     // postfix ++
    ARITH_POST_DEC,     // postfix --
    ARITH_PLUS,         // unary +
    ARITH_MINUS,        // unary -
    ARITH_AND,          // &
    ARITH_XOR,          // ^
    ARITH_OR,           // |
    ARITH_MUL,          // *
    ARITH_DIV,          // /
    ARITH_MOD,          // %
    ARITH_ADD,          // binary +
    ARITH_SUB,          // binary -
    ARITH_SHL,          // <<
    ARITH_SHR,          // >>
    ARITH_LT,           // <
    ARITH_LE,           // <=
    ARITH_GT,           // >
    ARITH_GE,           // >=
    ARITH_EQ,           // ==
    ARITH_NE,           // !=
    ARITH_LAND,         // &&
    ARITH_LOR,          // ||
    ARITH_LXOR,         // ^^, logical exclusive or
    ARITH_QUEST,        // ?
    ARITH_COLON,        // :
    ARITH_ASSIGN,       // =
    ARITH_ADD_ASSIGN,   // +=
    ARITH_SUB_ASSIGN,   // -=
    ARITH_MUL_ASSIGN,   // *=
    ARITH_DIV_ASSIGN,   // /=
    ARITH_MOD_ASSIGN,   // %=
    ARITH_AND_ASSIGN,   // &=
    ARITH_XOR_ASSIGN,   // ^=
    ARITH_OR_ASSIGN,    // |=
    ARITH_SHL_ASSIGN,   // <<=
    ARITH_SHR_ASSIGN,   // >>=
    ARITH_LAND_ASSIGN,  // &&=
    ARITH_LOR_ASSIGN,   // ||=
    ARITH_LXOR_ASSIGN,  // ^^=
    ARITH_COMMA,        // ,
    ARITH_END,          // end of text, and anything not recognised
    ARITH_PRE_INC,      // prefix ++
    ARITH_PRE_DEC,      // prefix --
    ARITH_NUMBER,
    ARITH_IDENT,
    ARITH_TOKEN_COUNT,
    ARITH_NO_TOKEN = 0xff,
};

// What a row does when its token is met.
enum : uint8_t {
    OP_OPERAND_NUMBER,
    OP_OPERAND_IDENT,
    OP_OPEN,
    OP_STOP,      // ) and the end: only ever returned to a caller
    OP_UNARY,     // replaces the top entry by a non-lvalue
    OP_PREFIX,    // ++x, --x: the entry takes the new value
    OP_POSTFIX,   // x++, x--: the entry keeps the old value
    OP_BINARY,
    OP_ASSIGN,
    OP_COMPOUND,  // op=
    OP_QUESTION,
    OP_COLON,
    OP_COMMA,
};

enum : uint8_t {
    ASSOC_NONE,
    ASSOC_LEFT,
    ASSOC_RIGHT,
    ASSOC_SHORT,  // left-associative; the right side runs without assignments once the left decides
};

enum : uint8_t {
    OPF_DIVIDES = 0x01,           // a zero right operand is an error
    OPF_DECIDED_BY_ZERO = 0x02,   // a short operator whose left value 0 decides the result
    OPF_DECIDED_BY_NONZERO = 0x04,
};

// The computation of a unary or binary operator; unary ones use x only.
typedef int32_t (*ArithCalc)(int32_t y, int32_t x);

struct ArithOperator {
    uint8_t level;  // lower binds tighter
    uint8_t assoc;
    uint8_t kind;
    uint8_t flags;
    ArithCalc calc;
};

// Integers wrap at 32 bits: the work is done in 64 bits and cut back.
inline int32_t wrap(int64_t v) { return static_cast<int32_t>(v); }

int32_t calc_identity(int32_t, int32_t x) { return x; }
int32_t calc_not(int32_t, int32_t x) { return x == 0; }
int32_t calc_compl(int32_t, int32_t x) { return ~x; }
int32_t calc_negate(int32_t, int32_t x) { return wrap(-int64_t{x}); }
int32_t calc_and(int32_t y, int32_t x) { return y & x; }
int32_t calc_xor(int32_t y, int32_t x) { return y ^ x; }
int32_t calc_or(int32_t y, int32_t x) { return y | x; }
int32_t calc_mul(int32_t y, int32_t x) { return wrap(int64_t{y} * x); }
// Division truncates toward zero; the one quotient that does not fit wraps.
int32_t calc_div(int32_t y, int32_t x) { return wrap(int64_t{y} / x); }
int32_t calc_mod(int32_t y, int32_t x) { return wrap(int64_t{y} % x); }
int32_t calc_add(int32_t y, int32_t x) { return wrap(int64_t{y} + x); }
int32_t calc_sub(int32_t y, int32_t x) { return wrap(int64_t{y} - x); }
int32_t calc_shl(int32_t y, int32_t x) { return static_cast<int32_t>(static_cast<uint32_t>(y) << (x & 31)); }
int32_t calc_shr(int32_t y, int32_t x) { return y >> (x & 31); }
int32_t calc_lt(int32_t y, int32_t x) { return y < x; }
int32_t calc_le(int32_t y, int32_t x) { return y <= x; }
int32_t calc_gt(int32_t y, int32_t x) { return y > x; }
int32_t calc_ge(int32_t y, int32_t x) { return y >= x; }
int32_t calc_eq(int32_t y, int32_t x) { return y == x; }
int32_t calc_ne(int32_t y, int32_t x) { return y != x; }
int32_t calc_land(int32_t y, int32_t x) { return y != 0 && x != 0; }
int32_t calc_lor(int32_t y, int32_t x) { return y != 0 || x != 0; }
int32_t calc_lxor(int32_t y, int32_t x) { return (y != 0) != (x != 0); }

// The precedence table, one row per token code. ORDER TOKENS
// The shifts bind tighter than &, ^, |, and those tighter than * and +:
// 1 + 2 & 3 is 1 + (2 & 3).
constexpr ArithOperator arith_operators[] = {
    {1, ASSOC_NONE, OP_OPEN, 0, nullptr},                                  // (
    {137, ASSOC_NONE, OP_STOP, 0, nullptr},                                // )
    {2, ASSOC_RIGHT, OP_UNARY, 0, calc_not},                               // !
    {2, ASSOC_RIGHT, OP_UNARY, 0, calc_compl},                             // ~
    {2, ASSOC_RIGHT, OP_POSTFIX, 0, calc_add},                             // postfix ++
    {2, ASSOC_RIGHT, OP_POSTFIX, 0, calc_sub},                             // postfix --
    {2, ASSOC_RIGHT, OP_UNARY, 0, calc_identity},                          // unary +
    {2, ASSOC_RIGHT, OP_UNARY, 0, calc_negate},                            // unary -
    {4, ASSOC_LEFT, OP_BINARY, 0, calc_and},                               // &
    {5, ASSOC_LEFT, OP_BINARY, 0, calc_xor},                               // ^
    {6, ASSOC_LEFT, OP_BINARY, 0, calc_or},                                // |
    {7, ASSOC_LEFT, OP_BINARY, 0, calc_mul},                               // *
    {7, ASSOC_LEFT, OP_BINARY, OPF_DIVIDES, calc_div},                     // /
    {7, ASSOC_LEFT, OP_BINARY, OPF_DIVIDES, calc_mod},                     // %
    {8, ASSOC_LEFT, OP_BINARY, 0, calc_add},                               // binary +
    {8, ASSOC_LEFT, OP_BINARY, 0, calc_sub},                               // binary -
    {3, ASSOC_LEFT, OP_BINARY, 0, calc_shl},                               // <<
    {3, ASSOC_LEFT, OP_BINARY, 0, calc_shr},                               // >>
    {9, ASSOC_LEFT, OP_BINARY, 0, calc_lt},                                // <
    {9, ASSOC_LEFT, OP_BINARY, 0, calc_le},                                // <=
    {9, ASSOC_LEFT, OP_BINARY, 0, calc_gt},                                // >
    {9, ASSOC_LEFT, OP_BINARY, 0, calc_ge},                                // >=
    {10, ASSOC_LEFT, OP_BINARY, 0, calc_eq},                               // ==
    {10, ASSOC_LEFT, OP_BINARY, 0, calc_ne},                               // !=
    {11, ASSOC_SHORT, OP_BINARY, OPF_DECIDED_BY_ZERO, calc_land},          // &&
    {12, ASSOC_SHORT, OP_BINARY, OPF_DECIDED_BY_NONZERO, calc_lor},        // ||
    {12, ASSOC_LEFT, OP_BINARY, 0, calc_lxor},                             // ^^
    {13, ASSOC_RIGHT, OP_QUESTION, 0, nullptr},                            // ?
    {13, ASSOC_RIGHT, OP_COLON, 0, nullptr},                               // :
    {14, ASSOC_RIGHT, OP_ASSIGN, 0, nullptr},                              // =
    {14, ASSOC_RIGHT, OP_COMPOUND, 0, calc_add},                           // +=
    {14, ASSOC_RIGHT, OP_COMPOUND, 0, calc_sub},                           // -=
    {14, ASSOC_RIGHT, OP_COMPOUND, 0, calc_mul},                           // *=
    {14, ASSOC_RIGHT, OP_COMPOUND, OPF_DIVIDES, calc_div},                 // /=
    {14, ASSOC_RIGHT, OP_COMPOUND, OPF_DIVIDES, calc_mod},                 // %=
    {14, ASSOC_RIGHT, OP_COMPOUND, 0, calc_and},                           // &=
    {14, ASSOC_RIGHT, OP_COMPOUND, 0, calc_xor},                           // ^=
    {14, ASSOC_RIGHT, OP_COMPOUND, 0, calc_or},                            // |=
    {14, ASSOC_RIGHT, OP_COMPOUND, 0, calc_shl},                           // <<=
    {14, ASSOC_RIGHT, OP_COMPOUND, 0, calc_shr},                           // >>=
    {14, ASSOC_SHORT, OP_COMPOUND, OPF_DECIDED_BY_ZERO, calc_land},        // &&=
    {14, ASSOC_SHORT, OP_COMPOUND, OPF_DECIDED_BY_NONZERO, calc_lor},      // ||=
    {14, ASSOC_RIGHT, OP_COMPOUND, 0, calc_lxor},                          // ^^=
    {15, ASSOC_RIGHT, OP_COMMA, 0, nullptr},                               // ,
    {200, ASSOC_NONE, OP_STOP, 0, nullptr},                                // end
    {2, ASSOC_RIGHT, OP_PREFIX, 0, calc_add},                              // prefix ++
    {2, ASSOC_RIGHT, OP_PREFIX, 0, calc_sub},                              // prefix --
    {0, ASSOC_NONE, OP_OPERAND_NUMBER, 0, nullptr},                        // number
    {0, ASSOC_NONE, OP_OPERAND_IDENT, 0, nullptr},                         // identifier
};
static_assert(std::size(arith_operators) == ARITH_TOKEN_COUNT, "one row per token code");

constexpr int WHOLE_EXPRESSION = 15;  // the level of ',': a limit that takes everything
constexpr int FIRST_BRANCH_LIMIT = 12;  // stops before the ':' of a conditional
constexpr int SECOND_BRANCH_LIMIT = 13;

// Operators written with one character, optionally followed by '=' or doubled.
struct SpelledOperator {
    char c;
    uint8_t single;
    uint8_t with_equal;
    uint8_t doubled;
    uint8_t doubled_equal;
};

constexpr SpelledOperator spelled_operators[] = {
    {'!', ARITH_NOT, ARITH_NE, ARITH_NO_TOKEN, ARITH_NO_TOKEN},
    {'*', ARITH_MUL, ARITH_MUL_ASSIGN, ARITH_NO_TOKEN, ARITH_NO_TOKEN},
    {'/', ARITH_DIV, ARITH_DIV_ASSIGN, ARITH_NO_TOKEN, ARITH_NO_TOKEN},
    {'%', ARITH_MOD, ARITH_MOD_ASSIGN, ARITH_NO_TOKEN, ARITH_NO_TOKEN},
    {'=', ARITH_ASSIGN, ARITH_EQ, ARITH_NO_TOKEN, ARITH_NO_TOKEN},
    {'&', ARITH_AND, ARITH_AND_ASSIGN, ARITH_LAND, ARITH_LAND_ASSIGN},
    {'|', ARITH_OR, ARITH_OR_ASSIGN, ARITH_LOR, ARITH_LOR_ASSIGN},
    {'^', ARITH_XOR, ARITH_XOR_ASSIGN, ARITH_LXOR, ARITH_LXOR_ASSIGN},
    {'<', ARITH_LT, ARITH_LE, ARITH_SHL, ARITH_SHL_ASSIGN},
    {'>', ARITH_GT, ARITH_GE, ARITH_SHR, ARITH_SHR_ASSIGN},
};

// Row of spelled_operators for each 7-bit character, -1 for none.
constexpr std::array<int8_t, 128> spelled_index = [] {
    std::array<int8_t, 128> index{};
    index.fill(-1);
    for (size_t i = 0; i < std::size(spelled_operators); ++i)
        index[static_cast<unsigned char>(spelled_operators[i].c)] = static_cast<int8_t>(i);
    return index;
}();

enum ArithMessage {
    MSG_TOO_MANY_IDENTIFIERS,
    MSG_STACK_OVERFLOW,
    MSG_LVALUE_REQUIRED,
    MSG_DIVISION_BY_ZERO,
    MSG_STACK_EMPTY,
    MSG_UNBALANCED_STACK,
    MSG_UNMATCHED_PARENS,
};

const char* const arith_messages[] = {
    "too many identifiers",
    "stack overflow",
    "lvalue required",
    "division by zero",
    "bad math expression - stack empty",
    "bad math expression - unbalanced stack",
    "unmatched ()'s",
};

constexpr int ARITH_STACK_SIZE = 100;
constexpr int ARITH_MAX_IDENTIFIERS = 32;
constexpr int ARITH_NAME_POOL = 512;
// Parentheses and unary operators nest without pushing operands, so the
// parser's own recursion has a limit of its own.
constexpr int ARITH_MAX_DEPTH = 256;
constexpr int ARITH_MAX_SUBSCRIPT = 32767;

struct Operand {
    int ident;  // row of the identifier table, -1 for a value that is not a variable
    int32_t value;
};

struct Identifier {
    const char* text;  // as written in the expression, with its [subscript]
    int length;
    const char* name;  // the name alone, terminated; null until resolved
    int index;
    bool own_block;  // name is a block of its own (it did not fit the pool)
};

// The state of one evaluation. It lives in the evaluating call's frame, so no
// storage is allocated for an ordinary expression and nothing outlives the call.
struct Evaluator {
    const char* cursor;
    const char* token_start;
    int top;  // -1 when the stack is empty
    int ident_count;
    int pool_used;
    int no_assign;  // assignments are suppressed while non-zero
    int depth;
    int token;
    int32_t number;
    int token_ident;
    bool expect_operand;
    bool failed;  // the first error ends the evaluation
    Operand stack[ARITH_STACK_SIZE];
    Identifier idents[ARITH_MAX_IDENTIFIERS];
    char pool[ARITH_NAME_POOL];

    Evaluator(const char* text)
        : cursor(text), token_start(text), top(-1), ident_count(0), pool_used(0), no_assign(0),
          depth(0), token(ARITH_END), number(0), token_ident(-1), expect_operand(true),
          failed(false) {}
    ~Evaluator() {
        for (int i = 0; i < ident_count; ++i)
            if (idents[i].own_block) release_block(const_cast<char*>(idents[i].name));
    }
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;
};

// Marks the evaluation failed before the message, which may unwind.
void mark_failed(Evaluator& s) {
    s.failed = true;
    arith_error = true;
}

void fail(Evaluator& s, ArithMessage message) {
    mark_failed(s);
    print_error_at("%s", arith_messages[message]);
}

inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// Value of c as a digit of any base up to 36, or 36 when it is none.
inline int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 36;
}

// Reads the digits of base at p; a value beyond the 32-bit range stays at the largest.
int32_t read_digits(const char*& p, int base) {
    int64_t value = 0;
    for (int d; (d = digit_value(*p)) < base; ++p)
        if (value <= INT32_MAX) value = value * base + d;
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// A number: decimal digits, or base#digits with a base from 2 to 36.
int32_t read_number(const char*& p) {
    int32_t value = read_digits(p, 10);
    if (*p != '#') return value;
    ++p;
    if (value < 2 || value > 36) return 0;  // what follows the '#' is the next token
    arith_last_base = value;
    return read_digits(p, value);
}

void read_identifier(Evaluator& s, const char*& p) {
    const char* start = p;
    while (is_name_char(*p)) ++p;
    if (*p == '[') {
        const char* close = std::strchr(p, ']');
        p = close ? close + 1 : p + std::strlen(p);
    }
    if (s.ident_count == ARITH_MAX_IDENTIFIERS) {
        fail(s, MSG_TOO_MANY_IDENTIFIERS);
        s.token = ARITH_END;
        return;
    }
    Identifier& ident = s.idents[s.ident_count];
    ident.text = start;
    ident.length = static_cast<int>(p - start);
    ident.name = nullptr;
    ident.index = 0;
    ident.own_block = false;
    s.token_ident = s.ident_count++;
    s.token = ARITH_IDENT;
    s.expect_operand = false;
}

void read_token(Evaluator& s) {
    const char* p = s.cursor;
    while (is_blank(*p)) ++p;
    s.token_start = p;
    const char c = *p;
    const int spelled = static_cast<unsigned char>(c) < 128 ? spelled_index[static_cast<unsigned char>(c)] : -1;
    if (spelled >= 0) {
        const SpelledOperator& op = spelled_operators[spelled];
        if (p[1] == c && op.doubled != ARITH_NO_TOKEN) {
            if (p[2] == '=') {
                s.token = op.doubled_equal;
                p += 3;
            } else {
                s.token = op.doubled;
                p += 2;
            }
        } else if (p[1] == '=') {
            s.token = op.with_equal;
            p += 2;
        } else {
            s.token = op.single;
            p += 1;
        }
        s.expect_operand = true;
        s.cursor = p;
        return;
    }
    switch (c) {
    case '\0':
        s.token = ARITH_END;
        s.expect_operand = true;
        break;
    case '(':
        s.token = ARITH_OPEN;
        s.expect_operand = true;
        ++p;
        break;
    case ')':
        s.token = ARITH_CLOSE;
        ++p;
        break;
    case '~':
        s.token = ARITH_COMPL;
        s.expect_operand = true;
        ++p;
        break;
    case '?':
    case ':':
    case ',':
        s.token = c == '?' ? ARITH_QUEST : c == ':' ? ARITH_COLON : ARITH_COMMA;
        s.expect_operand = true;
        ++p;
        break;
    case '+':
    case '-': {
        const bool plus = c == '+';
        if (p[1] == c) {
            // ++ and -- keep the operand expectation: prefix before an operand, postfix after one
            if (s.expect_operand) s.token = plus ? ARITH_PRE_INC : ARITH_PRE_DEC;
            else s.token = plus ? ARITH_POST_INC : ARITH_POST_DEC;
            p += 2;
        } else if (p[1] == '=') {
            s.token = plus ? ARITH_ADD_ASSIGN : ARITH_SUB_ASSIGN;
            s.expect_operand = true;
            p += 2;
        } else {
            if (s.expect_operand) s.token = plus ? ARITH_PLUS : ARITH_MINUS;
            else s.token = plus ? ARITH_ADD : ARITH_SUB;
            s.expect_operand = true;
            ++p;
        }
        break;
    }
    default:
        if (is_digit(c)) {
            s.number = read_number(p);
            s.token = ARITH_NUMBER;
            s.expect_operand = false;
        } else if (is_name_start(c)) {
            read_identifier(s, p);
        } else {
            // left in place: the end of the evaluation reports it
            s.token = ARITH_END;
        }
        break;
    }
    s.cursor = p;
}

// Splits an identifier into its name and subscript and keeps a terminated copy of
// the name. The subscript is a decimal number as written, not an expression.
bool resolve_identifier(Evaluator& s, Identifier& ident) {
    if (ident.name) return true;
    const char* t = ident.text;
    const int n = ident.length;
    int name_length = 0;
    while (name_length < n && is_name_char(t[name_length])) ++name_length;
    if (name_length == 0 || !is_name_start(t[0]) || (name_length < n && t[name_length] != '[')) {
        mark_failed(s);
        print_error("%.*s: %s", n, t, "bad identifier");
        return false;
    }
    int index = 0;
    if (name_length < n) {
        const int first = name_length + 1;
        const int last = n - 1;  // the ']'
        bool good = last > first && t[last] == ']';
        for (int i = first; good && i < last; ++i) {
            good = is_digit(t[i]);
            index = index * 10 + (t[i] - '0');
            if (index > ARITH_MAX_SUBSCRIPT) good = false;
        }
        if (!good) {
            mark_failed(s);
            print_error("%.*s: bad array value", n, t);
            return false;
        }
    }
    char* name;
    if (s.pool_used + name_length + 1 <= ARITH_NAME_POOL) {
        name = s.pool + s.pool_used;
        s.pool_used += name_length + 1;
    } else {
        name = static_cast<char*>(must_alloc(name_length + 1));
        if (!name) {
            mark_failed(s);
            return false;
        }
        ident.own_block = true;
    }
    std::memcpy(name, t, name_length);
    name[name_length] = '\0';
    ident.name = name;
    ident.index = index;
    return true;
}

void push(Evaluator& s, int ident, int32_t value) {
    if (s.top == ARITH_STACK_SIZE - 1) {
        fail(s, MSG_STACK_OVERFLOW);
        return;
    }
    s.stack[++s.top] = Operand{ident, value};
}

void push_identifier(Evaluator& s) {
    Identifier& ident = s.idents[s.token_ident];
    if (!resolve_identifier(s, ident)) return;
    // A part whose value cannot matter is not read (reading RANDOM moves it on).
    const int32_t value = s.no_assign ? 0 : static_cast<int32_t>(get_int_var(ident.name, ident.index));
    push(s, s.token_ident, value);
}

// Stores value in the variable of entry e; the result is the value assigned.
int32_t assign_entry(Evaluator& s, const Operand& e, int32_t value) {
    if (e.ident < 0 || e.ident >= s.ident_count) {
        fail(s, MSG_LVALUE_REQUIRED);
        return 0;
    }
    if (s.no_assign == 0) {
        // A refusal is reported by the variable layer and may unwind from there,
        // so the error flag is raised beforehand and lowered again on success.
        const Identifier& ident = s.idents[e.ident];
        const bool earlier_error = arith_error;
        arith_error = true;
        if (set_int_var(ident.name, ident.index, value)) arith_error = earlier_error;
        else mark_failed(s);
    }
    return value;
}

// y op x with the division check. Where assignments are suppressed the value is
// thrown away, so a zero divisor there is no error: n && 10 / n is safe for n = 0.
int32_t compute(Evaluator& s, const ArithOperator& op, int32_t y, int32_t x) {
    if ((op.flags & OPF_DIVIDES) && x == 0) {
        if (s.no_assign == 0) fail(s, MSG_DIVISION_BY_ZERO);
        return 0;
    }
    return op.calc(y, x);
}

int operands_taken(int kind) {
    switch (kind) {
    case OP_UNARY:
    case OP_PREFIX:
    case OP_POSTFIX:
        return 1;
    case OP_QUESTION:
        return 3;
    case OP_COLON:
        return 0;
    default:
        return 2;
    }
}

void apply(Evaluator& s, const ArithOperator& op) {
    if (s.top + 1 < operands_taken(op.kind)) {
        fail(s, MSG_STACK_EMPTY);
        return;
    }
    if (op.kind == OP_COLON) return;
    Operand& x = s.stack[s.top];
    switch (op.kind) {
    case OP_UNARY:
        x.value = op.calc(0, x.value);
        x.ident = -1;
        return;
    case OP_PREFIX:
        x.value = assign_entry(s, x, op.calc(x.value, 1));
        return;
    case OP_POSTFIX:
        assign_entry(s, x, op.calc(x.value, 1));
        return;
    case OP_QUESTION: {
        const Operand* c = &s.stack[s.top - 2];
        const int32_t result = c[0].value != 0 ? c[1].value : c[2].value;
        s.top -= 2;
        s.stack[s.top] = Operand{-1, result};
        return;
    }
    default:
        break;
    }
    Operand& y = s.stack[s.top - 1];
    Operand result{-1, 0};
    switch (op.kind) {
    case OP_BINARY:
        result.value = compute(s, op, y.value, x.value);
        break;
    case OP_ASSIGN:
        result = Operand{y.ident, assign_entry(s, y, x.value)};
        break;
    case OP_COMPOUND: {
        const int32_t value = compute(s, op, y.value, x.value);
        if (s.failed) return;
        result = Operand{y.ident, assign_entry(s, y, value)};
        break;
    }
    case OP_COMMA:
        result.value = x.value;
        break;
    }
    if (s.failed) return;  // a failed operator pushes nothing
    --s.top;
    s.stack[s.top] = result;
}

// The value on top of the stack, 0 when it is empty.
inline int32_t top_value(const Evaluator& s) { return s.top >= 0 ? s.stack[s.top].value : 0; }

void parse(Evaluator& s, int limit);

// c ? t : e. The branch not taken is parsed with assignments suppressed.
void parse_conditional(Evaluator& s) {
    const bool take_first = top_value(s) != 0;
    const int saved = s.no_assign;
    if (!take_first) ++s.no_assign;
    parse(s, FIRST_BRANCH_LIMIT);  // ends at the ':', which the next parse steps over
    s.no_assign = saved + (take_first ? 1 : 0);
    if (!s.failed) parse(s, SECOND_BRANCH_LIMIT);
    s.no_assign = saved;
    if (!s.failed) apply(s, arith_operators[ARITH_QUEST]);
}

void parse_operator(Evaluator& s, const ArithOperator& op) {
    const int saved = s.no_assign;
    if (op.assoc == ASSOC_SHORT) {
        const int32_t left = top_value(s);
        if ((op.flags & OPF_DECIDED_BY_ZERO) ? left == 0 : left != 0) ++s.no_assign;
    }
    parse(s, op.assoc == ASSOC_RIGHT ? op.level : op.level - 1);
    s.no_assign = saved;
    if (!s.failed) apply(s, op);
}

// Reads tokens and reduces while their level is within limit; the token that
// stops it is left current for the caller.
void parse(Evaluator& s, int limit) {
    if (s.depth == ARITH_MAX_DEPTH) {
        fail(s, MSG_STACK_OVERFLOW);
        return;
    }
    ++s.depth;
    read_token(s);
    while (!s.failed) {
        const ArithOperator& op = arith_operators[s.token];
        if (op.level > limit) break;
        switch (op.kind) {
        case OP_OPERAND_NUMBER:
            push(s, -1, s.number);
            read_token(s);
            break;
        case OP_OPERAND_IDENT:
            push_identifier(s);
            read_token(s);
            break;
        case OP_OPEN:
            parse(s, WHOLE_EXPRESSION);
            if (s.failed) break;
            if (s.token != ARITH_CLOSE) {
                fail(s, MSG_UNMATCHED_PARENS);
                break;
            }
            read_token(s);
            break;
        case OP_QUESTION:
            parse_conditional(s);
            break;
        default:
            parse_operator(s, op);
            break;
        }
    }
    --s.depth;
}

long run_evaluation(const char* text) {
    arith_last_base = -1;
    if (!text) text = "";
    while (is_blank(*text)) ++text;
    if (!*text) return 0;  // an empty expression is 0, as for a new integer variable
    Evaluator s(text);
    parse(s, WHOLE_EXPRESSION);
    if (s.failed) return 0;
    // A ')' with no '(' stops the parse like the end; it is text left over.
    if (s.token != ARITH_END) s.cursor = s.token_start;
    if (s.top != 0) {
        fail(s, MSG_UNBALANCED_STACK);
        return 0;
    }
    if (*s.cursor) {
        mark_failed(s);
        print_error_at("bad math expression - illegal character: %c", *s.cursor);
        return 0;
    }
    return s.stack[0].value;
}

// Takes the current recovery point away for its lifetime and puts it back after.
struct WithoutRecoveryPoint {
    RecoveryPoint* saved;
    WithoutRecoveryPoint() : saved(env.recovery_point) { env.recovery_point = nullptr; }
    ~WithoutRecoveryPoint() { env.recovery_point = saved; }
    WithoutRecoveryPoint(const WithoutRecoveryPoint&) = delete;
    WithoutRecoveryPoint& operator=(const WithoutRecoveryPoint&) = delete;
};

}  // namespace

long evaluate(const char* text) { return run_evaluation(text); }

bool evaluate_checked(const char* text, long* value_out) {
    arith_error = false;
    long value;
    {
        WithoutRecoveryPoint guard;
        value = run_evaluation(text);
    }
    if (value_out) *value_out = arith_error ? 0 : value;
    return arith_error;
}

bool arith_assign(const char* text, long* out, int* base_out) {
    long value = 0;
    const bool failed = evaluate_checked(text, &value);
    if (base_out) *base_out = arith_last_base > 0 ? arith_last_base : 0;
    if (failed) return false;
    if (out) *out = value;
    return true;
}
