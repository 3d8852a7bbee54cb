// Shell variables: VarEntry records in one symbol tree, scopes and the environment.
#pragma once
#include <cstdint>

struct TreeNode;

enum : uint32_t {
    VAR_READONLY = 0x0001,
    VAR_EXPORT = 0x0002,
    VAR_NOUNSET = 0x0008,   // the special variables of the defaults table
    VAR_MSDOS = 0x0010,     // holds '/', exported with backslashes
    VAR_LEFT = 0x0020,
    VAR_RIGHT = 0x0040,
    VAR_ZERO = 0x0080,
    VAR_LOWER = 0x0100,
    VAR_UPPER = 0x0200,
    VAR_INTEGER = 0x0400,
    VAR_TAGGED = 0x0800,
    VAR_LOCAL = 0x1000,
    VAR_NOTFOUND = 0x8000,  // the placeholder
};

struct VarEntry {
    char* name;
    char* value;  // text, or null_value
    int index;
    int32_t number;
    int base;
    int width;
    uint32_t flags;
};

// Special meanings removed by unset (bits of special_removed).
enum : unsigned {
    SPECIAL_MAILCHECK = 1,
    SPECIAL_OPTARG = 2,
    SPECIAL_OPTIND = 4,
    SPECIAL_SECONDS = 8,
    SPECIAL_RANDOM = 16,
    SPECIAL_UNDERSCORE = 32,
    SPECIAL_LINENO = 64,
};
extern unsigned special_removed;

extern TreeNode* var_root;
extern VarEntry* cwd_link;  // the entry of "~", refreshed after every scope change
extern long seconds_base_time;
extern long seconds_base_value;

// Positional parameters: element 0 is $0.
extern char** positional;
extern int positional_count;  // not counting $0

// Creates the defaults table entries (before the environment is imported).
void create_default_variables();
void import_environment(char** environ);

VarEntry* find_var(const char* name, int index, bool create);
const char* get_var(const char* name, int index, bool formatted);
long get_int_var(const char* name, int index);
bool set_var(const char* name, int index, const char* text);
bool set_int_var(const char* name, int index, long number);
void add_var_flags(const char* name, uint32_t bits);
void clear_var_flags(const char* name, uint32_t bits);
void add_var_flags_at(const char* name, int index, uint32_t bits);
bool assign_word(const char* text, int* index_out);
int count_elements(const char* name);
int push_scope(int copy_back);
void pop_scopes();
int scope_depth();  // number of scopes pushed
void set_positional(char** params, int count);  // params[0..count-1] become $1..; $0 kept
void set_dollar_zero(const char* name);
// Null-terminated name=value array in the current area, or null when over the limit.
char** build_environment(bool msdos_conversion);
// Re-marks the IFS characters and refreshes the current-directory link.
void refresh_ifs_marks();
void refresh_cwd_link();

// Functions of other subsystems this one calls: arith_assign (expand/arith.h),
// reset_getopts (builtins/getopts.h), forget_tracked_aliases (language/alias.h),
// select_vi_mode (interactive/edit.h), set_window_title (platform/os2),
// restore_current_dir (builtins/cd.h). Until a subsystem exists, core/pending.cpp
// holds its placeholder.
