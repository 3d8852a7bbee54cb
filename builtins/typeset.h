// typeset, export, readonly, msdos, unset and unfunction; the variable listings.
#pragma once
#include <cstddef>
#include <cstdint>

// typeset [ [+|-][Hflprtux] ] [ [+|-][LRZi[n]] ] [ name[=value] ... ]
int builtin_typeset(int argc, char** argv);
// export, readonly and msdos [ name[=value] ... ]: typeset with the exported,
// read-only or MS-DOS Format attribute; alone they list the variables that have it.
int builtin_export(int argc, char** argv);
int builtin_readonly(int argc, char** argv);
int builtin_msdos(int argc, char** argv);
// unset [ -f ] name ... and unfunction name ...; always 0.
int builtin_unset(int argc, char** argv);

// The request mask that stands for every attribute.
inline constexpr uint32_t VAR_ALL_ATTRIBUTES = 0xFFFF;

// Writes a listing of the variables to standard output, in name order: every
// entry whose name begins with a letter or '_' and whose attributes share a bit
// with mask (with VAR_ALL_ATTRIBUTES, every such entry). A line holds the words
// of the entry's attributes that lie in mask (none for VAR_ALL_ATTRIBUTES), the
// name, "[n]" for an element of an array, and with_values "=" and the value as
// read (attributes applied).
void list_variables(uint32_t mask, bool with_values);

// Removes element index of a variable, or with index -1 every element, as unset
// does: a read-only or protected element stays with "unset: %s %s" (a warning),
// and the name's remaining elements stay with it. (The unset command itself also
// takes the special meaning away from MAILCHECK, OPTARG, OPTIND, SECONDS, RANDOM,
// _ and LINENO.)
void unset_variable(const char* name, int index);

// Reads "name" or "name[n]" (n a decimal 0..32767) from the first len characters
// of text: the length of the name, the index (0 without a subscript) and whether
// a subscript was written. False when the text is no such thing.
bool parse_variable_name(const char* text, size_t len, size_t* name_len, int* index,
                         bool* subscripted);
