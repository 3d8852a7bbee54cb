// The function table: stored definitions, the hold of a running call, tree release.
#pragma once

struct ParseNode;
struct TreeNode;

// Marks a function carries in its attributes (set by typeset -f).
enum : unsigned char {
    FUNC_TRACE = 0x01,  // typeset -ft: commands of the function are traced
};

// One stored function. The definition is the kind-17 node (its name is the
// function's name, its left child the body) and lives in area 0 with the record.
struct FuncEntry {
    ParseNode* definition;     // none once the function has been removed
    unsigned char attributes;  // FUNC_* marks; 0 when defined
    FuncEntry* next_retired;   // chain of removed records kept for reuse
};

// The table, ordered by name (byte-wise).
extern TreeNode* function_root;

// What visit_tree does with every block of a tree.
enum TreeAction {
    TREE_PERMANENT,  // move the block to area 0
    TREE_RELEASE,    // free the block; here-document files the tree owns are deleted
};

// Stores the definition of a kind-17 node, replacing a function of the same name.
// The table keeps its own permanent copy, so the command's tree is left as it was
// and may run the definition again. Every here-document of the definition is
// marked as belonging to the function (in the command's tree too, so the file
// outlives the command). False after "Invalid function name", or when memory ran
// out (nothing is stored then).
bool define_function(ParseNode* node);
// The stored kind-17 node of a function, or none.
ParseNode* find_function(const char* name);
// The record of a function (for its attributes), or none. A record stays readable
// after its function is removed, so a running call may still look at it.
FuncEntry* find_function_entry(const char* name);
// Removes a function and releases its tree; nothing when there is none.
void remove_function(const char* name);
// Releases every stored function (the shell is leaving).
void release_all_functions();

// Deep copy of a tree in the current area, taken under its own recovery point:
// none if an error (memory) occurred while copying.
ParseNode* copy_tree(const ParseNode* node);

// A running call holds the stored definition it runs, so that a function may
// redefine or remove itself while it runs: a held tree that is replaced or removed
// is released (with its here-document files) when the last call holding it ends.
// Holds nest; each is ended once, innermost first.
struct DefinitionHold {
    ParseNode* definition;
    bool released;  // replaced or removed while held
    DefinitionHold* outer;
};
void hold_definition(DefinitionHold* hold, ParseNode* definition);
void end_hold(DefinitionHold* hold);
// Applies the action to every block of the tree: names, word arrays and words,
// redirections with their words, nodes. Every here-document redirection met gets
// IO_FUNCTION. TREE_RELEASE also deletes each here-document file, except one that
// a stored definition still names (a definition made inside another function
// shares the outer function's file).
void visit_tree(ParseNode* node, TreeAction action);

// Prints one function with the tree printer; false when name is not a function.
bool print_function(const char* name);
// Prints every function in name order.
void print_all_functions();
