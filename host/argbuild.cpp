// The command-line argument builder: every program's argument vector at start-up.
#include "host/argbuild.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "host/files.h"
#include "host/sysio.h"
#include "platform/build_kind.h"

namespace {

// The name the utilities' builder signs its messages with.
constexpr const char* UTILITY_NAME = "stdargv";
// Response files are read in pieces of this many bytes; lines may be longer.
constexpr size_t RESPONSE_PIECE = 160;
constexpr char CTRL_Z = 0x1a;

char empty_tail[] = "";
const char* command_tail = empty_tail;

// A copy of n bytes of text in the current area, null when memory ran out.
char* copy_bytes(const char* text, size_t n) {
    auto* s = static_cast<char*>(shell_alloc(n + 1));
    if (!s) return nullptr;
    memcpy(s, text, n);
    s[n] = 0;
    return s;
}

bool has_tmp_extension(const char* name) {
    size_t n = strlen(name);
    if (n < 4) return false;
    const char* ext = name + n - 4;
    // the extension belongs to the last component
    return ext[0] == '.' && tolower(static_cast<unsigned char>(ext[1])) == 't' &&
           tolower(static_cast<unsigned char>(ext[2])) == 'm' &&
           tolower(static_cast<unsigned char>(ext[3])) == 'p';
}

bool is_blank_char(char c) { return c && isspace(static_cast<unsigned char>(c)); }

// Appends a finished argument of n bytes; false when memory ran out.
bool append_copy(StringVector* out, const char* text, size_t n) {
    char* s = copy_bytes(text, n);
    if (!s) return false;
    if (sv_append(out, s)) return true;
    release_block(s);
    return false;
}

// Without the shell's file-name generation a word stands as it is.
bool keep_word(const char* word, StringVector* out) {
    return append_copy(out, word, strlen(word));
}

[[noreturn]] void out_of_memory(int flags) {
    if (flags & ARGB_SHELL) {
        report_out_of_memory(MEMORY_WARNING);
        end_process(255);
    }
    print_warning("%s: %s", UTILITY_NAME, sys_strerror(ENOMEM));
    end_process(1);
}

// Ends the program after an append to v failed: the list is too long when v
// holds all its count allows, otherwise memory ran out.
[[noreturn]] void list_failure(const StringVector* v, int flags) {
    if (!v || !sv_full(v)) out_of_memory(flags);
    if (flags & ARGB_SHELL) {
        print_warning("sh: argument list too long");
        end_process(255);
    }
    print_warning("%s: %s", UTILITY_NAME, sys_strerror(E2BIG));
    end_process(1);
}

// Reports a response file that could not be read, and ends the program. The DOS
// utility does not come here: it keeps the word.
[[noreturn]] void response_failure(int result, const char* name, int err, int flags) {
    if (result == ARGB_NO_MEMORY) out_of_memory(flags);
    if (flags & ARGB_SHELL) {
        if (result == ARGB_CANNOT_OPEN)
            print_warning("Cannot open re-direct file - %s (%s)", name, sys_strerror(err));
        else
            print_warning("%s (%s)", name, sys_strerror(err));
        end_process(255);
    }
    if (result == ARGB_CANNOT_OPEN)
        print_warning("%s: Cannot open re-direct file - %s (%s)", UTILITY_NAME, sys_strerror(err),
                      name);
    else
        print_warning("%s: %s (%s)", UTILITY_NAME, sys_strerror(err), name);
    end_process(1);
}

// Reads the response file of an "@name" argument into out, or ends the program.
// False only in the DOS utility, for a file that cannot be opened.
bool take_response_file(const char* name, StringVector* out, int flags) {
    int result = read_response_file(name, out);
    if (result == ARGB_OK) return true;
    int err = sys_errno();
    bool dos_utility = !(flags & ARGB_SHELL) && !build_is_os2;
    if (dos_utility && result == ARGB_CANNOT_OPEN) return false;
    if (result == ARGB_NO_MEMORY) list_failure(out, flags);
    response_failure(result, name, err, flags);
}

// Argument 0: '/' for '\'; the utilities also lower-case it, except the OS/2
// utility on a file system that keeps case. Host directories keep case as HPFS
// does, so there only a name on a drive mapped as FAT is folded.
void fix_program_name(char* name, int flags) {
    for (char* p = name; *p; p++)
        if (*p == '\\') *p = '/';
    if (flags & ARGB_SHELL) return;
    if (build_is_os2 && !(has_drive(name) && drive_is_fat(name[0]))) return;
    for (char* p = name; *p; p++) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
}

// The OS/2 exact argument list: argument 1 is "~" and the program name.
bool is_exact_list(char** argv, int argc) {
    if (!build_is_os2 || argc < 2 || argv[1][0] != '~') return false;
    const char* a = argv[0];
    const char* b = argv[1] + 1;
    for (; *a && *b; a++, b++) {
        char cb = *b == '\\' ? '/' : *b;
        if (*a != cb) return false;
    }
    return *a == *b;
}

void save_command_tail(StringVector* v) {
    size_t n = 1;
    for (uint16_t i = 1; i < v->count; i++) n += strlen(v->items[i]) + 1;
    auto* tail = static_cast<char*>(shell_alloc(n));
    if (!tail) return;
    char* q = tail;
    for (uint16_t i = 1; i < v->count; i++) {
        if (i > 1) *q++ = ' ';
        size_t len = strlen(v->items[i]);
        memcpy(q, v->items[i], len);
        q += len;
    }
    *q = 0;
    command_tail = tail;
}

}  // namespace

bool (*argb_expand_wildcards)(const char* word, StringVector* out) = keep_word;

char* replace_env_references(const char* word) {
    // sized as it goes: values may be longer than their references
    size_t cap = strlen(word) + 1, n = 0;
    auto* s = static_cast<char*>(shell_alloc(cap));
    if (!s) return nullptr;
    auto put = [&](const char* text, size_t len) {
        if (n + len + 1 > cap) {
            size_t want = cap * 2 > n + len + 1 ? cap * 2 : n + len + 1;
            auto* bigger = static_cast<char*>(grow_block(s, want));
            if (!bigger) return false;
            s = bigger;
            cap = want;
        }
        memcpy(s + n, text, len);
        n += len;
        s[n] = 0;
        return true;
    };
    const char* p = word;
    while (*p) {
        const char* start = p;
        if (*p == '$') {
            bool braced = p[1] == '{';
            const char* name = p + (braced ? 2 : 1);
            const char* end = name;
            while (isalnum(static_cast<unsigned char>(*end))) end++;
            bool complete = end != name && (!braced || *end == '}');
            if (complete) {
                char key[256];
                size_t len = static_cast<size_t>(end - name);
                const char* value = nullptr;
                if (len < sizeof key) {
                    memcpy(key, name, len);
                    key[len] = 0;
                    value = getenv(key);
                }
                const char* after = end + (braced ? 1 : 0);
                if (value) {
                    if (!put(value, strlen(value))) {
                        release_block(s);
                        return nullptr;
                    }
                } else if (!put(start, static_cast<size_t>(after - start))) {
                    // an unset name leaves the reference as it is
                    release_block(s);
                    return nullptr;
                }
                p = after;
                continue;
            }
        }
        if (!put(p, 1)) {
            release_block(s);
            return nullptr;
        }
        p++;
    }
    return s;
}

int read_response_file(const char* name, StringVector* out) {
    int fd = open_file(name, SYS_RDONLY | SYS_NOINHERIT);
    if (fd < 0) return ARGB_CANNOT_OPEN;
    int result = ARGB_OK;
    // the line being gathered; grows as long lines need
    size_t cap = RESPONSE_PIECE, n = 0;
    auto* line = static_cast<char*>(shell_alloc(cap));
    bool pending = false;  // bytes of an unfinished line (or a continuation) are held
    bool ended = false;
    char piece[RESPONSE_PIECE];
    if (!line) result = ARGB_NO_MEMORY;
    while (result == ARGB_OK && !ended) {
        long got = sys_read(fd, piece, sizeof piece);
        if (got < 0) {
            if (sys_errno() == EINTR) continue;
            result = ARGB_READ_ERROR;
            break;
        }
        if (got == 0) break;
        for (long i = 0; i < got && result == ARGB_OK; i++) {
            char c = piece[i];
            if (c == CTRL_Z) {
                ended = true;
                break;
            }
            if (c == '\n') {
                if (n > 0 && line[n - 1] == '\\') {
                    line[n - 1] = '\n';  // the line goes on, the break kept inside it
                    continue;
                }
                if (!append_copy(out, line, n)) result = ARGB_NO_MEMORY;
                n = 0;
                pending = false;
                continue;
            }
            if (n + 1 >= cap) {
                auto* bigger = static_cast<char*>(grow_block(line, cap * 2));
                if (!bigger) {
                    result = ARGB_NO_MEMORY;
                    break;
                }
                line = bigger;
                cap *= 2;
            }
            line[n++] = c;
            pending = true;
        }
    }
    // the last line needs no newline
    if (result == ARGB_OK && (pending || n > 0) && !append_copy(out, line, n))
        result = ARGB_NO_MEMORY;
    int saved = sys_errno();
    release_block(line);
    sys_close(fd);
    // a temporary response file is the reader's to remove, read well or not
    if (has_tmp_extension(name)) remove_file(name);
    errno = saved;
    if (result == ARGB_NO_MEMORY) errno = ENOMEM;
    return result;
}

int split_command_tail(const char* tail, StringVector* out, int flags, const char** failed_name) {
    const char* p = tail;
    for (;;) {
        while (is_blank_char(*p)) p++;
        if (!*p) return ARGB_OK;
        char quote = *p == '"' || *p == '\'' ? *p : 0;
        const char* start;
        const char* end;
        if (quote) {
            start = ++p;
            while (*p && !(*p == quote && p[-1] != '\\')) p++;
            end = p;
            if (*p) p++;  // the next word may begin right after the closing quote
        } else {
            start = p;
            while (*p && !is_blank_char(*p)) p++;
            end = p;
        }
        char* raw = copy_bytes(start, static_cast<size_t>(end - start));
        if (!raw) return ARGB_NO_MEMORY;
        char* word = raw;
        if (quote != '\'') {
            word = replace_env_references(raw);
            release_block(raw);
            if (!word) return ARGB_NO_MEMORY;
        }
        if (!quote && word[0] == '@') {
            int result = read_response_file(word + 1, out);
            if (result == ARGB_OK) {
                release_block(word);
                continue;
            }
            if (failed_name) *failed_name = word + 1;
            return result;
        }
        if (!quote && (flags & ARGB_WILDCARDS) && strpbrk(word, "?*[]\\")) {
            bool matched = argb_expand_wildcards(word, out);
            release_block(word);
            if (!matched) return ARGB_NO_MEMORY;
            continue;
        }
        if (!sv_append(out, word)) {
            release_block(word);
            return ARGB_NO_MEMORY;
        }
    }
}

void build_argv(int* argc, char*** argv, int flags) {
    int saved_area = current_area;
    current_area = 0;  // the vector lives as long as the program
    StringVector* v = new_string_vector();
    if (!v) out_of_memory(flags);
    char** in = *argv;
    int count = *argc;
    const char* name = count > 0 && in[0] ? in[0] : "unknown";
    char* program = copy_bytes(name, strlen(name));
    if (!program || !sv_append(v, program)) list_failure(v, flags);
    fix_program_name(program, flags);

    if (is_exact_list(in, count)) {
        // the parent's own words: nothing but the "~" and response files is touched
        for (int i = 2; i < count && in[i][0]; i++) {
            const char* a = in[i][0] == '~' ? in[i] + 1 : in[i];
            if (a[0] == '@') {
                take_response_file(a + 1, v, flags);
                continue;
            }
            if (!sv_append(v, const_cast<char*>(a))) list_failure(v, flags);
        }
    } else {
        // the host split and globbed the words already; response files remain
        for (int i = 1; i < count; i++) {
            if (in[i][0] == '@' && take_response_file(in[i] + 1, v, flags)) continue;
            if (!sv_append(v, in[i])) list_failure(v, flags);
        }
    }
    char** items = sv_terminate(v);
    if (!items) list_failure(v, flags);
    save_command_tail(v);
    current_area = saved_area;
    *argc = v->count;
    *argv = items;
}

const char* built_command_tail() { return command_tail; }

size_t quote_tail_word(const char* arg, char* out) {
    bool enclose = !*arg || strpbrk(arg, " \t");
    size_t n = 0;
    auto put = [&](char c) {
        if (out) out[n] = c;
        n++;
    };
    if (enclose) put('"');
    for (const char* p = arg; *p;) {
        if (*p == '\\') {
            // a run of backslashes is literal unless a quote (or the closing quote)
            // follows it: then each one is doubled
            const char* q = p;
            while (*q == '\\') q++;
            size_t run = static_cast<size_t>(q - p);
            if (*q == '"' || (!*q && enclose)) run *= 2;
            for (size_t i = 0; i < run; i++) put('\\');
            p = q;
            continue;
        }
        if (*p == '"') put('\\');
        put(*p++);
    }
    if (enclose) put('"');
    return n;
}

bool tail_word_needs_quotes(const char* arg) { return !*arg || strpbrk(arg, " \t\"") != nullptr; }
