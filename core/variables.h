// Shell variables: VarEntry records in one symbol tree, scopes and the environment.
#pragma once
#include <cstdint>

#include "core/exec_state.h"  // scopes remember the depth they were pushed at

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
    char* name;   // permanent; stored in the entry's own block (never released alone)
    char* value;  // text in area 0, or null_value
    int index;
    int32_t number;
    int base;
    int width;
    uint32_t flags;
    // Scope bookkeeping, kept by core/variables.cpp alone.
    int touched_scope;  // innermost scope level whose undo log holds this entry; 0 none
    int local_scope;    // scope level that made it local (with VAR_LOCAL)
    uint32_t held;      // how the undo log holds it (bits private to variables.cpp)
};

// Search key of the variable tree: entries are ordered by name (byte-wise), then
// by index. An index of -1 in a search key matches every index of the name.
struct VarKey {
    const char* name;
    int index;
};
int compare_var(const void* search, const void* key);  // search is a VarKey*

// Special meanings removed by unset (bits of vars.special_removed).
enum : unsigned {
    SPECIAL_MAILCHECK = 1,
    SPECIAL_OPTARG = 2,
    SPECIAL_OPTIND = 4,
    SPECIAL_SECONDS = 8,
    SPECIAL_RANDOM = 16,
    SPECIAL_UNDERSCORE = 32,
    SPECIAL_LINENO = 64,
};
// The variables' own state: the tree and what goes with it. The scopes keep
// what a construct changes in their undo log, so the executor never copies
// this; a test that wants a shell of its own saves a copy, starts a new tree
// and assigns the copy back.
struct VarState {
    TreeNode* root;
    VarEntry* cwd_link;  // the entry of "~", refreshed after every scope change
    // Positional parameters: element 0 is $0; the vector is null-terminated and
    // permanent, like its strings.
    char** positional;
    int positional_count;  // not counting $0
    unsigned special_removed;  // SPECIAL_* bits
    // SECONDS counts from this value at this time.
    long seconds_base_time;
    long seconds_base_value;
};
extern VarState vars;
inline bool keeps_special(unsigned bit) { return !(vars.special_removed & bit); }

// Restricted mode (option r): PATH, ENV, SHELL and COMSPEC cannot be assigned.
extern bool restricted;

// Creates the defaults table entries (before the environment is imported).
void create_default_variables();
// Every name=value entry (except SECONDS=) is assigned and exported; entries
// that are not assignments, or carry a bad subscript, are skipped silently.
void import_environment(char** environ);

// The entry of (name, index). A name beginning with a digit reads a positional
// parameter through the shared read-only placeholder. A missing entry is created
// when create is set; otherwise (or when memory ran out) the placeholder comes
// back, flagged VAR_NOTFOUND. The placeholder's name points at the caller's
// string and is rebuilt by the next lookup. A lookup never allocates, except
// when it creates.
VarEntry* find_var(const char* name, int index, bool create);
// The stored value, or with formatted the value after the attributes (-L -R -Z
// -l -u). An integer always reads as a new string ("[16]ff", "-5"). New strings
// live in the current area; an unset value stays null_value.
const char* get_var(const char* name, int index, bool formatted);
// The same for an entry already found.
const char* var_text(VarEntry* entry, bool formatted);
// The number of an integer variable, otherwise the value read as a decimal
// number (leading blanks and one sign; 0 without digits).
long get_int_var(const char* name, int index);
// Assigns text (evaluated for an integer variable). False when refused: a
// read-only entry ("%s is read-only") or, restricted, PATH ENV SHELL.
bool set_var(const char* name, int index, const char* text);
bool set_int_var(const char* name, int index, long number);
// Whether assigning the number to the variable would change nothing: an integer
// variable holds that number, or a plain one (not justified, its width set) that
// text, and allexport has nothing to add. Such an assignment may be left out.
bool var_already_holds(const char* name, long number);
// Stores a number in an entry, making it an integer; an entry without a base
// takes base when it is above 1, else 10.
void set_number(VarEntry* entry, long number, int base);
// Create the variable if needed and change its flags; names that do not begin
// with a letter or '_' are ignored. For an element other than 0 the exported
// bit is not kept.
void add_var_flags(const char* name, uint32_t bits);
void clear_var_flags(const char* name, uint32_t bits);
void add_var_flags_at(const char* name, int index, uint32_t bits);
// Performs "name=value" or "name[n]=value". False when the text is no such
// assignment, when the subscript is bad ("%s: bad array value") or when refused.
bool assign_word(const char* text, int* index_out);
// Entries of this name; for a name beginning with a digit, the number of
// positional parameters.
int count_elements(const char* name);
// The tree node of the name's lowest-index entry, or none; the name's other
// elements follow it in tree_next order.
TreeNode* find_first_element(const char* name);
// Removes one entry from the current tree and releases it (no checks: unset
// makes them); inside a scope the entry is kept by the scope until it ends.
// Removing moves keys between nodes, so a caller removing several entries
// collects them before removing any.
void delete_var(VarEntry* entry);
// Saves the entry's state for the innermost scope before a change (once per
// scope; the operations here do it themselves). Code outside this file that
// writes an entry's number, base, width or flags directly calls it first; the
// value changes only through set_var (its old block may belong to a scope), and
// VAR_LOCAL is given only through change_var_flags. False, and nothing may be
// changed, for the placeholder, a removed entry or when memory ran out.
bool touch_var(VarEntry* entry);
// flags = (flags without clear) plus set, saved first. VAR_LOCAL in set makes
// the entry local to the innermost scope: its changes end with that scope, even
// when it was already local to an enclosing one. False as for touch_var.
bool change_var_flags(VarEntry* entry, uint32_t set, uint32_t clear);
// Releases every entry of a tree with its value, and the tree's nodes.
void release_var_tree(TreeNode* root);

// The kinds of scope push_scope opens. A subshell's scope undoes every change
// made in it; a copy-back scope (a function call, assignments before a command)
// keeps them, except for the entries local to it and the trap variables. The
// copy-back flag is kept in the scope's option word.
inline constexpr int SCOPE_SUBSHELL = 0;
inline constexpr int SCOPE_COPY_BACK = 8;
// Opens a scope of the kind: from now on the first change of each entry saves
// its state in the scope's undo log. With SCOPE_COPY_BACK the trap variables are
// out of sight until the scope ends. 0, or -1 when memory ran out.
int push_scope(int kind);
// Pops every scope pushed at or above the executor's depth, restoring the options
// and the directory. A scope without the copy-back flag undoes every change made in it;
// a copy-back scope keeps them, except for the entries local to it and the trap
// variables, which go back to what they were.
void pop_scopes();
int scope_depth();  // number of scopes pushed
// Frees the scope array and the undo log when no scope is pushed.
void release_scope_array();

void set_positional(char** params, int count);  // params[0..count-1] become $1..; $0 kept
void set_dollar_zero(const char* name);
// For a construct that puts the parameters back afterwards (function calls,
// ".", run_source with arguments): installs params like set_positional but
// hands the previous set back instead of releasing it.
struct PositionalParams {
    char** params;
    int count;
};
// With zero, that becomes $0 of the new set (a function's name for its call).
// With take, the strings themselves become the parameters instead of copies: they
// must be blocks that live until restore_positional, which releases them (a
// call's words, which its command no longer needs once the call has ended).
PositionalParams swap_positional(char** params, int count, const char* zero = nullptr,
                                 bool take = false);
// Releases the current set and reinstates one from swap_positional ("#" follows).
void restore_positional(PositionalParams saved);

// Null-terminated name=value array in the current area, or null when over the
// limit (32512 bytes counting name, value and two). With msdos_conversion (or the
// msdos option) MS-DOS Format entries get backslashes.
char** build_environment(bool msdos_conversion);
// Re-marks the IFS characters; relinks vars.cwd_link to the current tree's "~".
void refresh_ifs_marks();
void refresh_cwd_link();

// What assignments and scopes set in motion in the layers above. The driver
// installs the shell's own at start-up (install_hooks); until then each default
// does what a shell without those layers would.
struct VariableHooks {
    // IFS got this value: the word-splitting marks follow it. Default: nothing.
    void (*ifs_changed)(const char* ifs);
    // PATH changed: tracked aliases forget their paths. Default: nothing.
    void (*path_changed)();
    // OPTIND was assigned 1: getopts starts again. Default: nothing.
    void (*optind_reset)();
    // FCEDIT names a vi editor: vi becomes the editing mode. Default: nothing.
    void (*vi_editor_named)();
    // Evaluates an integer variable's new text into *out (and the last explicit
    // base, 0 when none); false after the evaluator's message. Default: the text
    // read as a decimal number.
    bool (*eval_integer)(const char* text, long* out, int* base_out);
    // Changes the drive and directory to dir, "~"'s value after a scope ended;
    // false when that failed. Default: true, the directory never changed.
    bool (*change_directory)(const char* dir);
    // Reads the directory the shell is in into "~" again. Default: nothing.
    void (*read_directory)();
    // WINTITLE got this value: the window-list title follows it (OS/2).
    // Default: nothing.
    void (*window_title_named)(const char* title);
};
extern VariableHooks variable_hooks;
