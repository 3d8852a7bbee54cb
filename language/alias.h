// Aliases: the permanent alias table, tracked aliases and the marks that stop recursion.
#pragma once

struct TreeNode;

enum : unsigned {
    ALIAS_TRACKED = 0x01,  // a command name mapped to its full path
    ALIAS_IN_USE = 0x02,   // being substituted
    ALIAS_REMOVED = 0x04,  // out of the table, freed when its last reader ends
};

// One alias. Record, name and value are permanent (area 0); a tracked alias whose
// path is not known yet holds the shared empty value.
struct AliasEntry {
    char* name;
    char* value;
    unsigned flags;
    unsigned readers;  // alias sources reading the value now
};

// The alias table, ordered by name (byte by byte).
extern TreeNode* alias_root;

// Defines (or redefines) an alias; value may be the shared empty value. False
// when memory ran out (the old definition, if any, is then kept).
bool define_alias(const char* name, const char* value, bool tracked);
// Removes an alias and frees its record; an unknown name is ignored. A record
// whose value an alias source is still reading leaves the table at once but is
// freed only when that source ends (alias_source_closed).
void remove_alias(const char* name);
// The alias of that name, or none. An unresolved tracked alias is looked up along
// PATH when resolve is set, and reported as none otherwise or when not found.
AliasEntry* find_alias(const char* name, bool resolve);
// Every tracked alias forgets its path (PATH changed).
void forget_tracked_aliases();

// The command search that resolves a tracked alias: it fills path (ALIAS_PATH_SIZE
// bytes) with the full path of name and returns 0 when the name is not found along
// PATH. The executor's search installs itself here at start-up; while none is
// installed (code run without start-up, such as a unit test) a tracked alias is
// never resolved.
inline constexpr int ALIAS_PATH_SIZE = 97;
using AliasPathSearch = int (*)(char* path, const char* name);
extern AliasPathSearch alias_path_search;

// True when s starts with a name-start character, consists of name characters
// only and is not a keyword.
bool is_function_name(const char* s);

// The in-use list: at most ALIAS_IN_USE_MAX aliases are being substituted at once.
inline constexpr int ALIAS_IN_USE_MAX = 20;
// Marks an alias in use and records it; false when the list is full.
bool mark_alias_in_use(AliasEntry* e);
// Clears the mark of every alias recorded since the last clearing.
void clear_alias_marks();

// The scanner brackets the reading of an alias's value with these two: a value
// being read is not freed by remove_alias or define_alias before its source ends.
void alias_source_opened(AliasEntry* e);
void alias_source_closed(AliasEntry* e);
