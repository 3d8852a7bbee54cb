// The tree printer: parse trees and encoded words back to shell text.
#include "language/printer.h"

#include <cstdio>

#include "core/memory.h"
#include "language/node.h"
#include "language/scanner.h"

int print_level = 0;

namespace {

// Operators by redirection type; ORDER: the IO_* types.
const char* const redirect_operators[16] = {
    "", "<", ">", "<>", "<<", ">>", ">&", "", "", "", "", "", "", "", "", "",
};

// A character in visible form: control characters (and their 0x80 twins) as ^X
// or $X, DEL and 255 as ^? and $?, everything else unchanged.
void put_visible(unsigned char c) {
    if (c == 127 || c == 255) {
        putchar(c & 0x80 ? '$' : '^');
        putchar('?');
    } else if ((c & 0x60) == 0) {
        putchar(c & 0x80 ? '$' : '^');
        putchar((c | 0x40) & 0x7f);
    } else {
        putchar(c);
    }
}

// Raw text up to its 0 (a substitution's text or a parameter name); returns the
// position after the 0.
const unsigned char* put_raw(const unsigned char* p) {
    while (*p) put_visible(*p++);
    return p + 1;
}

// The operator of a parameter substitution, if one follows at p: a doubled
// '#' or '%' for the long forms, ':' before the others written with a colon.
const unsigned char* put_operator(const unsigned char* p) {
    unsigned char op = *p;
    if (op <= SUBSCRIPT_CLOSE) return p;  // a code: no operator here
    if (op & PARAM_OP_BIT) {
        auto plain = static_cast<unsigned char>(op & ~PARAM_OP_BIT);
        if (plain == '#' || plain == '%') putchar(plain);
        else putchar(':');
        op = plain;
    }
    put_visible(op);
    return p + 1;
}

// One line: the indentation of the level, then the text. A negative delta lowers
// the level before, a positive one raises it after.
void print_line(const char* text, int delta) {
    if (delta < 0) {
        print_level += delta;
        if (print_level < 0) print_level = 0;
    }
    for (int i = print_level / 2; i > 0; i--) putchar('\t');
    if (print_level & 1) fputs("    ", stdout);
    fputs(text, stdout);
    if (delta > 0) print_level += delta;
}

void print_words(char** words) {
    for (char** w = words; *w; w++) {
        if (w != words) putchar(' ');
        print_word(*w);
    }
}

void print_redirections(IoRedirect** redirections) {
    if (!redirections) return;
    for (IoRedirect** r = redirections; *r; r++) {
        const IoRedirect* io = *r;
        int type = io->type & IO_TYPE_MASK;
        const char* op = type == IO_DUP && io->unit == 0 ? "<&" : redirect_operators[type];
        printf(" %d%s", io->unit, op);
        if (io->type & IO_CLOBBER) putchar('|');
        if (io->type & IO_STRIP) putchar('-');
        if (!io->word) continue;
        if (type == IO_HERE) {
            // the body's file; a quoted delimiter is shown by quoting the name
            bool quoted = !(io->type & IO_EXPAND);
            if (quoted) putchar('\'');
            fputs(io->word, stdout);
            if (quoted) putchar('\'');
        } else {
            print_word(io->word);
        }
    }
}

void print_node(const ParseNode* node);

void print_simple(const ParseNode* node) {
    print_line("", 0);
    bool has_list = node->list && node->list[0];
    bool has_args = node->args && node->args[0];
    if (has_list) print_words(node->list);
    if (has_list && has_args) putchar(' ');
    if (has_args) print_words(node->args);
    print_redirections(node->redirections);
    putchar('\n');
}

void print_loop(const ParseNode* node) {
    print_line(node->kind == NODE_FOR ? "for " : "select ", 0);
    if (node->name) fputs(node->name, stdout);
    if (node->list && node->list[0]) {
        fputs(" in", stdout);
        for (char** w = node->list; *w; w++) {
            putchar(' ');
            print_word(*w);
        }
    }
    putchar('\n');
    print_line("do\n", 1);
    print_node(node->left);
    print_line("done\n", -1);
}

void print_case(const ParseNode* node) {
    print_line("case ", 1);
    if (node->name) print_word(node->name);
    fputs(" in\n", stdout);
    for (const ParseNode* item = node->left; item; item = item->right) {
        print_line("", 0);
        if (item->list)
            for (char** w = item->list; *w; w++) {
                if (w != item->list) fputs(" | ", stdout);
                print_word(*w);
            }
        fputs(" )\n", stdout);
        print_level++;
        print_node(item->left);
        print_line(";;\n", -1);
    }
    print_line(" esac\n", -1);
}

// if and elif: the condition, then the anonymous then node with the then-list
// and the else part, which is a list or the next elif.
void print_if(const ParseNode* node) {
    print_line(node->kind == NODE_IF ? "if\n" : "elif\n", 1);
    print_node(node->left);
    const ParseNode* then = node->right;
    if (then) {
        print_level--;
        print_line("then\n", 1);
        print_node(then->left);
        if (then->right) {
            print_level--;
            if (then->right->kind != NODE_ELIF) print_line("else\n", 1);
            print_node(then->right);
        }
    }
    if (node->kind == NODE_IF) print_line("fi\n", -1);
}

void print_function_node(const ParseNode* node) {
    // a definition met inside another function starts at the margin as well and
    // leaves the enclosing listing's level as it was
    int saved = print_level;
    print_level = 0;
    printf("%s %s", node->name ? node->name : "", "()");
    print_node(node->left);
    fflush(stdout);
    print_level = saved;
}

bool is_and_or(const ParseNode* node) {
    return node && (node->kind == NODE_OR || node->kind == NODE_AND);
}

void print_operand(const ParseNode* op) {
    if (!op->right) return;
    print_line(op->kind == NODE_OR ? "||\n" : "&&\n", 0);
    print_node(op->right);
}

// a && b || c nests to the left, ((a && b) || c): the operators are collected
// and printed from the innermost out, so that a long list does not nest deeply.
void print_and_or(const ParseNode* node) {
    int n = 0;
    for (const ParseNode* p = node; is_and_or(p); p = p->left) n++;
    auto** chain = n > 1 ? static_cast<const ParseNode**>(shell_alloc(sizeof(ParseNode*) * n)) : nullptr;
    if (!chain) {
        // one operator, or no room for the list: the operand on the left nests
        print_node(node->left);
        print_operand(node);
        return;
    }
    int i = n;
    for (const ParseNode* p = node; i > 0; p = p->left) chain[--i] = p;
    print_node(chain[0]->left);
    for (i = 0; i < n; i++) print_operand(chain[i]);
    release_block(chain);
}

void print_node(const ParseNode* node) {
    // sequences and pipelines nest to the right: follow that chain in a loop
    while (node) {
        switch (node->kind) {
        case NODE_SIMPLE:
            print_simple(node);
            return;
        case NODE_SUBSHELL:
            print_line("(\n", 1);
            print_node(node->left);
            print_line(")", -1);
            print_redirections(node->redirections);
            putchar('\n');
            return;
        case NODE_PIPE:
            print_node(node->left);
            print_line("|\n", 0);
            node = node->right;
            continue;
        case NODE_SEQUENCE:
            print_node(node->left);
            node = node->right;
            continue;
        case NODE_OR:
        case NODE_AND:
            print_and_or(node);
            return;
        case NODE_BACKGROUND:
            // shown like the other operators, on its own line after the command
            print_node(node->left);
            print_line("&\n", 0);
            return;
        case NODE_FOR:
        case NODE_SELECT:
            print_loop(node);
            return;
        case NODE_CASE:
            print_case(node);
            return;
        case NODE_IF:
        case NODE_ELIF:
            print_if(node);
            return;
        case NODE_WHILE:
        case NODE_UNTIL:
            print_line(node->kind == NODE_WHILE ? "while " : "until ", 1);
            print_node(node->left);
            print_line("do\n", 0);
            print_node(node->right);
            print_line("done\n", -1);
            return;
        case NODE_BRACE:
            print_line("{\n", 1);
            print_node(node->left);
            print_line("}\n", -1);
            return;
        case NODE_FUNCTION:
            print_function_node(node);
            return;
        case NODE_TIME:
            print_line("time\n", 1);
            print_node(node->left);
            print_level--;
            return;
        default:  // end of input, and kinds no tree holds
            return;
        }
    }
}

}  // namespace

void print_tree(const ParseNode* node) { print_node(node); }

void print_word(const char* word) {
    if (!word) return;
    auto p = reinterpret_cast<const unsigned char*>(word);
    bool in_quotes = false;
    for (;;) {
        unsigned char code = *p++;
        switch (code) {
        case WORD_END:
            return;
        case CH_PLAIN:
            if (!*p) return;
            put_visible(*p++);
            break;
        case CH_SQUOTED:
            if (!*p) return;
            if (!in_quotes) putchar('\\');
            put_visible(*p++);
            break;
        case CH_ESCAPED:
            // the backslash is kept inside double quotes too: "\$" and "\"" must
            // not read back as a substitution or a closing quote
            if (!*p) return;
            putchar('\\');
            put_visible(*p++);
            break;
        case CH_COMSUB:
            fputs("$(", stdout);
            p = put_raw(p);
            putchar(')');
            break;
        case CH_ARITH:
            fputs("$((", stdout);
            p = put_raw(p);
            fputs("))", stdout);
            break;
        case SQ_OPEN:
        case SQ_CLOSE:
            putchar('\'');
            in_quotes = code == SQ_OPEN;
            break;
        case DQ_OPEN:
        case DQ_CLOSE:
            putchar('"');
            in_quotes = code == DQ_OPEN;
            break;
        case PARAM_OPEN:
            fputs("${", stdout);
            p = put_raw(p);
            p = put_operator(p);
            break;
        case PARAM_CLOSE:
            putchar('}');
            break;
        case SUBSCRIPT_OPEN:
            putchar('[');
            break;
        case SUBSCRIPT_CLOSE:
            putchar(']');
            p = put_operator(p);
            break;
        default:  // not a code: skipped
            break;
        }
    }
}
