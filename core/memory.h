// Area-tagged allocation: every block belongs to an area level and dies with it.
#pragma once
#include <cstddef>

// The level new blocks are tagged with. The command loop, the executor and every
// nested execution context raise it on entry and release the inner level on exit.
// Area 0 is permanent: such blocks are freed only by release_block.
extern int current_area;

// Allocates at least one zero-filled byte tagged with current_area; null on
// exhaustion, printing nothing.
void* shell_alloc(size_t size);
// shell_alloc, but reports MEMORY_ERROR on failure and returns null only if
// that report returns.
void* must_alloc(size_t size);

// How report_out_of_memory tells of an allocation that failed.
enum : int {
    MEMORY_ERROR,     // "sh: Out of memory", then the error sequence (print_error)
    MEMORY_ERROR_AT,  // the same after the name and line of the source (print_error_at)
    MEMORY_WARNING,   // "who: Out of memory" as a warning: the command fails, the shell goes on
    MEMORY_NOTE,      // "sh: Out of memory" alone, while the shell starts
};
// The one report of an allocation that failed; who names the command for
// MEMORY_WARNING. Returns 1, what a builtin returns after a warning.
int report_out_of_memory(int how, const char* who = "sh");
// New block of new_size holding the old block's bytes, in the old block's area;
// the old block is released. A null old block just allocates.
void* grow_block(void* old, size_t new_size);
// Copy of a block (same recorded size and bytes) in the current area.
void* dup_block(void* block);
// Copy of s in area 0; the shared empty value if memory ran out.
char* save_string(const char* s);
// Copy of s in the current area; null (after the message) if memory ran out.
char* copy_string(const char* s);
// Frees one block; null and pointers that are not live blocks are ignored.
void release_block(void* block);
// Releases every element of a null-terminated vector, then the vector.
void release_vector(void* vector);
// Frees every block whose area is greater than or equal to level.
void release_area(int level);
// Re-tags a block (null ignored); returns it.
void* set_block_area(void* block, int level);
// The area a block belongs to.
int block_area(const void* block);
// The size the caller asked for.
size_t block_size(const void* block);
// Number of live blocks of area >= level (for tests and leak checks).
size_t count_blocks(int level);

// Shorthand for a permanent block.
template <typename T>
inline T* alloc_permanent(size_t n = 1) {
    return static_cast<T*>(set_block_area(must_alloc(sizeof(T) * n), 0));
}

// The shared empty value: stands for "no value" and is compared by address.
extern char null_value[];
inline bool is_null_value(const char* s) { return s == null_value; }
