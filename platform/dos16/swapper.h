// The real-mode shell's swapper and its resident launch stub.
//
// Before an external program runs, the shell's whole memory image is written out
// to expanded memory (EMS), extended memory (an XMS driver or the BIOS block move)
// or a disk file, the shell shrinks to the small resident stub that follows its
// program segment prefix, the stub runs the program with DOS's EXEC, and the image
// is read back and checked before the shell goes on.
//
// The PC is the simulated one of host/pc.h: conventional memory is a real-mode
// address space of one megabyte that holds the shell's image (its arena header,
// PSP, the stub, code that never changes and data that does), the EMS, XMS and
// extended memory are byte stores of the sizes QUILLON_PC gives, and the disk is
// the host's. The program itself is a host program; while it runs, the memory
// the shell gave up is used by it (overwritten), so only what the swapper saved
// comes back. The failures of each step can be forced with fault=NAME; the names
// are listed in platform/dos16/faults.h:
//   memory-chain disk-create disk-seek disk-write disk-short disk-read
//   ems-version ems-status ems-map-out ems-map-in ems-release
//   xms-version xms-alloc xms-move-out xms-move-in xms-release
//   bios-move-out bios-move-in corrupt-in interrupt-out divide
#pragma once
#include <cstddef>
#include <cstdint>

// The resident stub's data, at the start of the shell's image right after the
// PSP. The stub runs while the rest of the image is absent, so everything it
// needs for the program and for the way back is here.
struct ResidentStub {
    uint8_t command_tail[128];  // DOS format: count, text, carriage return
    char program_path[80];      // absolute path of the program, zero-terminated
    uint16_t code_end;          // first paragraph after the code: below it nothing changes
    uint16_t blocks_total;      // 16 KB blocks that hold the image
    uint16_t blocks_from_code_end;
    int16_t swap_handle;        // EMS or XMS handle, swap-file descriptor; -1 for none
    uint16_t swap_file_reused;  // the swap file already holds the part below code end
    uint32_t extended_address;  // where the BIOS method puts the image
    uint16_t method;            // SWAP_DISK ... SWAP_XMS
    uint16_t ems_frame;         // the EMS page frame segment
    uint16_t interrupted;       // Ctrl-C counted while the image is out
    uint16_t environment_space; // least size of the program's environment
    uint32_t xms_entry;         // far pointer to the XMS driver
    uint8_t in_exec;            // set during the EXEC call
    uint32_t image_address;     // linear address of the shell's arena header
    uint16_t arena_header;      // paragraph of the shell's arena header (PSP - 1)
    int16_t exit_code;          // the program's, or -1 when EXEC failed
    uint16_t saved_stack[2];
    uint16_t saved_registers[3];
    uint8_t fcb1[32], fcb2[32];  // parsed from the command tail for EXEC
    uint8_t move_block[48];      // XMS move structure or BIOS descriptor table
    uint8_t exec_block[14];      // environment segment, tail and FCB far pointers
    char panic_reload[44];
    char panic_divide[26];
    uint8_t stack[400];
};

// Swap methods (ResidentStub::method).
enum : uint16_t { SWAP_DISK = 1, SWAP_BIOS = 2, SWAP_EMS = 3, SWAP_XMS = 4 };
// Bits of swap_mode: the devices the swap command allows.
enum : int { SWAP_MODE_DISK = 1, SWAP_MODE_EXTEND = 2, SWAP_MODE_EXPAND = 4 };

inline constexpr size_t SWAP_BLOCK = 16384;  // every transfer is in blocks of 16 KB

// The devices allowed (initially disk and expand), and the swap file's name once
// the first disk swap made one (permanent allocation; null before).
extern int swap_mode;
extern char* swap_file_name;

// Whether a program launched with these EXEC_ flags and EXTENDED_LINE flags is
// run through the swapper: not with noswap, not with swapping off, not for exec.
bool swap_wanted(int exec_flags, uint32_t ext_flags);
// Runs the program at host_path (shell path path, which the stub's 80-byte path
// buffer must hold; argument vector args as it is handed over: the quoted-tail
// form is built here, a response call "@name" as its second word is the tail
// " @name") through the swapper. Returns the program's
// exit status, or -1 with *error_out set when DOS refused the EXEC. The swapper's
// own failures are reported as the shell's errors (and do not return when the
// error ends the command); a driver's failure moves on to the next device.
int swap_run(const char* host_path, const char* path, char** args, char** envp,
             uint32_t ext_flags, bool response_call, int* error_out);
// Deletes the swap file (closing it first if it is open) and forgets its name.
void delete_swap_file();
// The real-mode build's swap command.
int swap_command(int argc, char** argv);

// ---- the simulated machine, for the tests ----

// The real-mode address space: linear address a is simulated_memory()[a].
uint8_t* simulated_memory();
// The stub's data in the image.
ResidentStub* resident_stub();
// Lays out the shell's image anew from pc_info (image=KB): arena header, PSP,
// stub, code and data; the drivers' stores are emptied.
void reset_simulated_pc();
// Linear address and length of the part of memory a swap moves (blocks total).
uint32_t image_start();
size_t image_length();
// The image's check value as the swap-in compares it: every byte of the moved
// part except the two fields the stub carries across (interrupted, exit code).
uint64_t image_check();
// A swap without a program, in three steps: swap_out_only prepares the device of
// method (the disk method opens or creates the swap file) and writes the image
// out: 0, -2 when the swap-out failed, -3 when the device could not be prepared.
// give_memory_to_program overwrites the memory the shell gave up, as a program
// does; swap_in_and_check reads the image back and checks it (a failure ends the
// process with the stub's panic); release_swap_device gives the device's memory
// back and closes the swap file.
int swap_out_only(uint16_t method);
void give_memory_to_program();
void swap_in_and_check();
void release_swap_device();
// What the device holds after swap_out_only: length bytes from offset offset of
// what was written (for the disk, the swap file's bytes); false past its end.
bool device_bytes(size_t offset, uint8_t* out, size_t length);
