// The swapper and resident launch stub of the real-mode shell, on the simulated PC.
#include "platform/dos16/swapper.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/launch.h"
#include "host/critical.h"
#include "host/files.h"
#include "host/pc.h"
#include "host/process.h"
#include "host/sysio.h"
#include "language/heredoc.h"
#include "platform/dos16/faults.h"

int swap_mode = SWAP_MODE_DISK | SWAP_MODE_EXPAND;
char* swap_file_name = nullptr;

namespace {

// The machine's layout: the shell's arena header at segment 1000h, its PSP right
// after it and the stub's data after the PSP; conventional memory ends at A000h,
// the EMS page frame is at E000h, the drivers' headers in the upper memory.
constexpr uint32_t ARENA = 0x1000;
constexpr uint32_t PSP = ARENA + 1;
constexpr uint32_t STUB_SEGMENT = PSP + 0x10;
constexpr uint32_t MEMORY_TOP = 0xA000;
constexpr uint32_t WALK_LIMIT = 0x9FFE;
constexpr uint32_t EMS_FRAME = 0xE000;
constexpr uint32_t EMS_DRIVER = 0xC800;  // device header of the EMS driver
constexpr uint32_t XMS_DRIVER = 0xC900;  // entry of the XMS driver
constexpr uint32_t EXTENDED_BASE = 0x100000;
// The stub's code follows its data: the EXEC phase, the swap-in routines and the
// handlers stay resident; the environment is built right after them.
constexpr uint32_t STUB_RESIDENT_CODE = 1536;
constexpr uint16_t OTHER_OWNER = 0x0bad;  // the owner of a stranger's block (fault)

alignas(16) uint8_t memory[1 << 20];
bool laid_out = false;
uint32_t image_paragraphs = 0;  // the shell's arena block, its header included

// The drivers' stores. One EMS handle and one XMS block at a time: the image's.
struct EmsDriver {
    std::vector<uint8_t> pages;  // the allocated logical pages, 16 KB each
    int mapped = -1;             // the logical page in physical page 0
};
EmsDriver ems;
std::vector<uint8_t> xms_block;
std::vector<uint8_t> extended;  // BIOS extended memory, from 1 MB

int swap_fd = -1;     // the disk method's swap file while it is open
int device_error = 0; // the error code of the last failed transfer
unsigned shell_runs = 0;

inline ResidentStub* stub() { return reinterpret_cast<ResidentStub*>(memory + STUB_SEGMENT * 16); }
inline uint8_t* at_segment(uint32_t seg) { return memory + seg * 16; }
inline bool fault(int f) { return pc_info.fault == f; }

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xffff);
    put16(p + 2, v >> 16);
}

// A memory-arena header: 'M' (another follows) or 'Z' (the last), the owner's PSP
// (0: free), the size in paragraphs without the header.
void write_arena(uint32_t seg, char kind, uint32_t owner, uint32_t size) {
    uint8_t* p = at_segment(seg);
    p[0] = static_cast<uint8_t>(kind);
    put16(p + 1, owner);
    put16(p + 3, size);
}

// A pseudo-random byte sequence: the shell's code, and what a program leaves in
// the memory it used.
struct Noise {
    uint32_t state;
    uint8_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<uint8_t>(state >> 11);
    }
};

uint32_t code_end_of(uint32_t paragraphs) {
    uint32_t resident = STUB_SEGMENT + static_cast<uint32_t>((sizeof(ResidentStub) + STUB_RESIDENT_CODE + 15) / 16);
    uint32_t end = ARENA + paragraphs * 5 / 8;
    return end > resident ? end : resident;
}

void lay_out() {
    init_pc();
    memset(memory, 0, sizeof memory);
    image_paragraphs = static_cast<uint32_t>(pc_info.image_kb * 64);
    write_arena(ARENA, 'M', PSP, image_paragraphs - 1);
    write_arena(ARENA + image_paragraphs, 'Z', 0, MEMORY_TOP - 1 - (ARENA + image_paragraphs));
    uint8_t* psp = at_segment(PSP);
    psp[0] = 0xcd;  // INT 20h
    psp[1] = 0x20;
    put16(psp + 2, MEMORY_TOP);
    psp[0x81] = '\r';

    ResidentStub* s = stub();
    s->command_tail[1] = '\r';
    s->code_end = static_cast<uint16_t>(code_end_of(image_paragraphs));
    s->swap_handle = -1;
    s->extended_address = EXTENDED_BASE;
    snprintf(s->panic_reload, sizeof s->panic_reload, "%s", "PANIC: Swap file re-load error - REBOOT\n\r$");
    snprintf(s->panic_divide, sizeof s->panic_divide, "%s", "PANIC: Divide by zero\n\r$");

    // the code, from the stub's data to code end, never changes
    Noise code{0x5eed1234u};
    uint32_t from = STUB_SEGMENT * 16 + static_cast<uint32_t>(sizeof(ResidentStub));
    for (uint32_t a = from; a < s->code_end * 16u; a++) memory[a] = code.next();
    // the data, up to the end of the block, is what the shell changes as it runs
    for (uint32_t a = s->code_end * 16u; a < (ARENA + image_paragraphs) * 16; a++)
        memory[a] = static_cast<uint8_t>(a * 7);

    // the drivers: the EMS driver's device name, found through INT 67h
    if (pc_info.has_ems) {
        memcpy(at_segment(EMS_DRIVER) + 10, "EMMXXXX0", 8);
        put16(memory + 0x67 * 4, 0);
        put16(memory + 0x67 * 4 + 2, EMS_DRIVER);
    }
    ems = EmsDriver{};
    xms_block.clear();
    laid_out = true;
}

void ensure_laid_out() {
    if (!laid_out) lay_out();
}

// The shell ran between two programs: its data changed.
void shell_changes_data() {
    ResidentStub* s = stub();
    shell_runs++;
    uint32_t start = s->code_end * 16u, end = (ARENA + image_paragraphs) * 16;
    for (uint32_t a = start; a < end; a += 509) memory[a] = static_cast<uint8_t>(memory[a] + shell_runs);
    if (end - start >= 4) put32(memory + start, shell_runs);
}

// ---- DOS and the drivers, as far as the stub uses them ----

// INT 21h 29h: parses one file name of the tail into an FCB (drive, 8 + 3 blanks);
// returns where the name ended.
const char* parse_fcb(const char* p, uint8_t* fcb) {
    memset(fcb, 0, 32);
    memset(fcb + 1, ' ', 11);
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; };
    while (separator(*p)) p++;
    if (((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) && p[1] == ':') {
        fcb[0] = static_cast<uint8_t>((*p | 0x20) - 'a' + 1);
        p += 2;
    }
    auto terminator = [&](char c) {
        return static_cast<unsigned char>(c) < ' ' || separator(c) || strchr(".:\\/\"[]<>|+", c);
    };
    // a field of n bytes: upper case, '*' fills the rest with '?'
    auto field = [&](uint8_t* out, int n) {
        for (int i = 0; i < n && !terminator(*p); i++, p++) {
            if (*p == '*') {
                memset(out + i, '?', static_cast<size_t>(n - i));
                break;
            }
            out[i] = static_cast<uint8_t>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
        }
        while (!terminator(*p)) p++;
    };
    field(fcb + 1, 8);
    if (*p == '.') {
        p++;
        field(fcb + 9, 3);
    }
    return p;
}

// EMS INT 67h 44h: map a logical page into physical page 0. The frame is the
// page: what was written to the frame belongs to the page mapped before.
int ems_map(int logical) {
    if (ems.mapped >= 0)
        memcpy(ems.pages.data() + static_cast<size_t>(ems.mapped) * SWAP_BLOCK, at_segment(EMS_FRAME), SWAP_BLOCK);
    ems.mapped = -1;
    if (logical < 0) return 0;
    if (static_cast<size_t>(logical + 1) * SWAP_BLOCK > ems.pages.size()) return 0x8a;
    memcpy(at_segment(EMS_FRAME), ems.pages.data() + static_cast<size_t>(logical) * SWAP_BLOCK, SWAP_BLOCK);
    ems.mapped = logical;
    return 0;
}

// XMS function 0Bh: a move between conventional memory (handle 0) and the block.
int xms_move(bool out, size_t block_offset, uint32_t linear, size_t length, int fault_id) {
    uint8_t* mb = stub()->move_block;
    put32(mb, static_cast<uint32_t>(length));
    put16(mb + 4, out ? 0 : 1);
    put32(mb + 6, out ? (linear >> 4) << 16 : static_cast<uint32_t>(block_offset));
    put16(mb + 10, out ? 1 : 0);
    put32(mb + 12, out ? static_cast<uint32_t>(block_offset) : (linear >> 4) << 16);
    if (fault(fault_id) || block_offset + length > xms_block.size()) return 0xa7;
    if (out) memcpy(xms_block.data() + block_offset, memory + linear, length);
    else memcpy(memory + linear, xms_block.data() + block_offset, length);
    return 0;
}

// INT 15h 87h: a 16 KB block move through the descriptor table; the status in AH.
int bios_move(bool out, uint32_t linear, uint32_t ext_address, int fault_id) {
    uint8_t* gdt = stub()->move_block;
    memset(gdt, 0, sizeof stub()->move_block);
    uint32_t source = out ? linear : ext_address, target = out ? ext_address : linear;
    for (int d = 0; d < 2; d++) {
        uint8_t* e = gdt + 0x10 + 8 * d;
        uint32_t base = d == 0 ? source : target;
        put16(e, 0x4000);
        e[2] = static_cast<uint8_t>(base);
        e[3] = static_cast<uint8_t>(base >> 8);
        e[4] = static_cast<uint8_t>(base >> 16);
        e[5] = 0x93;
    }
    if (fault(fault_id)) return 0x02;
    size_t offset = ext_address - EXTENDED_BASE;
    if (ext_address < EXTENDED_BASE || offset + SWAP_BLOCK > extended.size()) return 0x02;
    if (out) memcpy(extended.data() + offset, memory + linear, SWAP_BLOCK);
    else memcpy(memory + linear, extended.data() + offset, SWAP_BLOCK);
    return 0;
}

// ---- the stub ----

[[noreturn]] void panic_reload() {
    // the BIOS teletype, then the machine stops: here the process ends, leaving
    // nothing of the shell's behind
    const char* text = stub()->panic_reload;
    host_console.write(text, strcspn(text, "$"));
    remove_temp_files_now();
    sys_exit(255);
}

[[noreturn]] void panic_divide() {
    const char* text = stub()->panic_divide;
    fflush(stdout);
    sys_write(1, text, strcspn(text, "$"));  // DOS's print-string call: standard output
    remove_temp_files_now();
    sys_exit(255);
}

// Swap-out: the image in 16 KB blocks to the device. 0, or -2 with device_error.
int swap_out() {
    ResidentStub* s = stub();
    uint32_t start = ARENA, count = s->blocks_total;
    if (s->method == SWAP_DISK && s->swap_file_reused) start = s->code_end, count = s->blocks_from_code_end;
    uint32_t linear = start * 16;
    switch (s->method) {
        case SWAP_DISK:
            for (uint32_t i = 0; i < count; i++) {
                if (i == 1 && fault(FAULT_INTERRUPT_OUT)) sys_kill(sys_getpid(), SYS_SIGINT);
                size_t n = SWAP_BLOCK;
                if (i == 1 && fault(FAULT_DISK_SHORT)) n -= 512;
                long w = i == 1 && fault(FAULT_DISK_WRITE) ? (errno = EIO, -1)
                                                           : sys_write(swap_fd, memory + linear + i * SWAP_BLOCK, n);
                if (w < 0 || static_cast<size_t>(w) != SWAP_BLOCK) {
                    device_error = w < 0 ? errno : ENOSPC;
                    errno = device_error;
                    return -2;
                }
            }
            if (s->swap_file_reused) {
                // the first block holds the PSP and the stub's data
                if (sys_lseek(swap_fd, 0, 0) != 0 ||
                    sys_write(swap_fd, memory + ARENA * 16, SWAP_BLOCK) != static_cast<long>(SWAP_BLOCK)) {
                    device_error = errno ? errno : ENOSPC;
                    return -2;
                }
            }
            return 0;
        case SWAP_BIOS:
            for (uint32_t i = 0; i < count; i++) {
                if (i == 1 && fault(FAULT_INTERRUPT_OUT)) sys_kill(sys_getpid(), SYS_SIGINT);
                int r = bios_move(true, linear + i * SWAP_BLOCK, s->extended_address + i * static_cast<uint32_t>(SWAP_BLOCK),
                                  i == 1 ? FAULT_BIOS_MOVE_OUT : -1);
                if (r) {
                    device_error = r;
                    return -2;
                }
            }
            return 0;
        case SWAP_EMS:
            for (uint32_t i = 0; i < count; i++) {
                if (i == 1 && fault(FAULT_INTERRUPT_OUT)) sys_kill(sys_getpid(), SYS_SIGINT);
                int r = i == 1 && fault(FAULT_EMS_MAP_OUT) ? 0x80 : ems_map(static_cast<int>(i));
                if (r) {
                    device_error = r;
                    return -2;
                }
                memcpy(at_segment(EMS_FRAME), memory + linear + i * SWAP_BLOCK, SWAP_BLOCK);
            }
            ems_map(-1);
            return 0;
        case SWAP_XMS: {
            if (fault(FAULT_INTERRUPT_OUT)) sys_kill(sys_getpid(), SYS_SIGINT);
            int r = xms_move(true, 0, linear, count * SWAP_BLOCK, FAULT_XMS_MOVE_OUT);
            if (r) {
                device_error = r;
                return -2;
            }
            return 0;
        }
        default: device_error = 0; return -2;
    }
}

// Swap-in: blocks 1 onwards, then block 0 with the exit code and the interrupt
// count carried across it. Any failure is the end: the shell has no image.
void swap_in() {
    ResidentStub* s = stub();
    uint32_t linear = ARENA * 16;
    uint32_t total = s->blocks_total;
    bool ok = true;
    switch (s->method) {
        case SWAP_DISK:
            ok = sys_lseek(swap_fd, static_cast<long>(SWAP_BLOCK), 0) == static_cast<long>(SWAP_BLOCK);
            for (uint32_t i = 1; ok && i < total; i++)
                ok = !fault(FAULT_DISK_READ) &&
                     sys_read(swap_fd, memory + linear + i * SWAP_BLOCK, SWAP_BLOCK) == static_cast<long>(SWAP_BLOCK);
            break;
        case SWAP_BIOS:
            for (uint32_t i = 1; ok && i < total; i++)
                ok = bios_move(false, linear + i * SWAP_BLOCK, s->extended_address + i * static_cast<uint32_t>(SWAP_BLOCK),
                               FAULT_BIOS_MOVE_IN) == 0;
            break;
        case SWAP_EMS:
            for (uint32_t i = 1; ok && i < total; i++) {
                ok = !fault(FAULT_EMS_MAP_IN) && ems_map(static_cast<int>(i)) == 0;
                if (ok) memcpy(memory + linear + i * SWAP_BLOCK, at_segment(EMS_FRAME), SWAP_BLOCK);
            }
            break;
        case SWAP_XMS:
            if (total > 1) ok = xms_move(false, SWAP_BLOCK, linear + SWAP_BLOCK, (total - 1) * SWAP_BLOCK, FAULT_XMS_MOVE_IN) == 0;
            break;
        default: ok = false;
    }
    if (!ok) panic_reload();
    // back on the shell's stack: the stub's results are kept there across block 0
    int16_t exit_code = s->exit_code;
    uint16_t count = s->interrupted;
    switch (s->method) {
        case SWAP_DISK:
            ok = sys_lseek(swap_fd, 0, 0) == 0 && sys_read(swap_fd, memory + linear, SWAP_BLOCK) == static_cast<long>(SWAP_BLOCK);
            break;
        case SWAP_BIOS: ok = bios_move(false, linear, s->extended_address, -1) == 0; break;
        case SWAP_EMS:
            ok = ems_map(0) == 0;
            if (ok) memcpy(memory + linear, at_segment(EMS_FRAME), SWAP_BLOCK);
            ems_map(-1);
            break;
        default: ok = xms_move(false, 0, linear, SWAP_BLOCK, -1) == 0; break;
    }
    if (!ok) panic_reload();
    if (fault(FAULT_CORRUPT_IN)) memory[linear + (total * SWAP_BLOCK) / 2] ^= 0x40;
    s = stub();
    s->exit_code = exit_code;
    s->interrupted = count;
}

// The shell's SIGINT handlers stand in for the stub's Ctrl-C handler: a Ctrl-C
// while the image is out is already the shell's interrupt, or its trap's signal.
bool ctrl_c_seen() { return interrupted || pending_signal == SYS_SIGINT; }

// The environment block: the strings one after another, two zero bytes, at least
// the environment space. Its segment, or 0 when it does not fit in memory.
uint32_t build_environment_block(char** envp, uint32_t segment) {
    uint32_t at = segment * 16, limit = MEMORY_TOP * 16;
    for (char** e = envp; e && *e; e++) {
        size_t n = strlen(*e) + 1;
        if (at + n + 2 > limit) return 0;
        memcpy(memory + at, *e, n);
        at += static_cast<uint32_t>(n);
    }
    memory[at++] = 0;
    memory[at++] = 0;
    uint32_t least = segment * 16 + stub()->environment_space;
    if (at < least) {
        if (least > limit) return 0;
        memset(memory + at, 0, least - at);
        at = least;
    }
    return (at + 15) / 16;  // the paragraph after the block
}

// The EXEC phase: the environment, the memory given up, the program. Sets the
// stub's exit code (-1 with *error_out when EXEC failed).
void exec_phase(const char* host_path, char** args, char** envp, int* error_out) {
    ResidentStub* s = stub();
    uint32_t env_segment = STUB_SEGMENT + static_cast<uint32_t>((sizeof(ResidentStub) + STUB_RESIDENT_CODE + 15) / 16);
    put16(s->exec_block, env_segment);
    uint32_t end = build_environment_block(envp, env_segment);
    if (!end) {
        s->exit_code = -1;
        *error_out = E2BIG;
        return;
    }
    // the shell's block ends after the environment; the rest is free for the program
    write_arena(ARENA, 'M', PSP, end - PSP);
    write_arena(end, 'Z', 0, MEMORY_TOP - 1 - end);
    // the program uses the memory it was given, well past the shell's old image
    uint32_t used_from = (end + 1) * 16;
    uint32_t used_end = ARENA * 16 + s->blocks_total * static_cast<uint32_t>(SWAP_BLOCK);
    if (used_end > MEMORY_TOP * 16) used_end = MEMORY_TOP * 16;
    if (used_from < used_end)
        memset(memory + used_from, 0xa5 ^ static_cast<int>(shell_runs & 0x3f), used_end - used_from);

    // DOS's input status: a Ctrl-C typed meanwhile is noticed here (the shell's
    // handler has taken it: as its interrupt, or for a trap)
    if (ctrl_c_seen()) s->interrupted++;
    if (s->interrupted || !host_path) {
        s->exit_code = 0;
        return;
    }
    s->in_exec = 1;
    flush_std();
    int err = 0;
    int status = sys_spawn_wait(host_path, args, envp, &err);
    s->in_exec = 0;
    if (fault(FAULT_DIVIDE)) panic_divide();
    if (status < 0) {
        s->exit_code = -1;
        *error_out = err;
        return;
    }
    s->exit_code = static_cast<int16_t>(status & 0xff);
    // ended by Ctrl-C (DOS's termination type 1), or Ctrl-C seen during EXEC
    if (sys_last_child_signal() == SYS_SIGINT || ctrl_c_seen()) s->interrupted++;
}

// Step 1 of the stub: the pointers of the EXEC call and the FCBs.
void prepare_stub() {
    ResidentStub* s = stub();
    s->arena_header = static_cast<uint16_t>(PSP - 1);
    s->image_address = s->arena_header * 16u;
    s->interrupted = 0;
    s->exit_code = 0;
    uint32_t base = STUB_SEGMENT << 16;
    auto offset_of = [&](const void* field) {
        return static_cast<uint32_t>(static_cast<const uint8_t*>(field) - reinterpret_cast<uint8_t*>(s));
    };
    put32(s->exec_block + 2, base | offset_of(s->command_tail));
    put32(s->exec_block + 6, base | offset_of(s->fcb1));
    put32(s->exec_block + 10, base | offset_of(s->fcb2));
    const char* tail = reinterpret_cast<const char*>(s->command_tail + 1);
    const char* rest = parse_fcb(tail, s->fcb1);
    parse_fcb(rest, s->fcb2);
}

// The arena walk from the shell's header: every 'M' block below the walk's limit
// must be the shell's or free; their sizes and headers give the blocks to move.
bool measure_image() {
    ResidentStub* s = stub();
    uint32_t sum = 0;
    for (uint32_t seg = ARENA; seg < WALK_LIMIT && memory[seg * 16] == 'M';) {
        uint32_t owner = get16(at_segment(seg) + 1), size = get16(at_segment(seg) + 3);
        if (owner != PSP && owner != 0) return false;
        sum += size + 1;
        seg += size + 1;
    }
    if (sum == 0) sum = get16(at_segment(ARENA) + 3) + 1;
    s->blocks_total = static_cast<uint16_t>(sum / 1024 + 1);
    s->blocks_from_code_end = static_cast<uint16_t>((ARENA + sum - s->code_end) / 1024 + 1);
    return true;
}

// run_stub: the stub's whole run. The exit code, -1 (EXEC failed, *error_out set)
// or -2 (the swap-out failed; the program was not started).
int run_stub(const char* host_path, char** args, char** envp, int* error_out) {
    ResidentStub* s = stub();
    s->in_exec = 0;
    prepare_stub();
    uint64_t check = image_check();
    if (swap_out() != 0) return -2;
    exec_phase(host_path, args, envp, error_out);
    swap_in();
    if (image_check() != check) panic_reload();
    s = stub();
    // an interrupt counted while the image was out is the shell's once it is back
    if (s->interrupted && !ctrl_c_seen()) sys_kill(sys_getpid(), SYS_SIGINT);
    return s->exit_code;
}

// ---- devices ----

bool prepare_ems() {
    ResidentStub* s = stub();
    s->swap_handle = -1;
    const uint8_t* vector = memory + 0x67 * 4;
    bool present = memcmp(at_segment(get16(vector + 2)) + 10, "EMMXXXX0", 8) == 0;
    if (!present) {
        if (opt('w')) {
            print_warning("Warning: %s not available", "EMS");
            swap_mode &= ~SWAP_MODE_EXPAND;
        }
        return false;
    }
    int status = fault(FAULT_EMS_STATUS) ? 0x80 : 0;
    int version = fault(FAULT_EMS_VERSION) ? 0x30 : 0x40;
    if (status == 0 && version < 0x32) {
        if (opt('w')) {
            print_warning("Warning: %s Version < 3.2", "EMS");
            swap_mode &= ~SWAP_MODE_EXPAND;
        }
        return false;
    }
    if (status == 0) {
        s->ems_frame = static_cast<uint16_t>(EMS_FRAME);
        long free_pages = pc_info.ems_kb / 16;
        if (s->blocks_total > free_pages) status = 0x88;
    }
    if (status == 0x88) print_warning("Warning: %s out of space", "EMS");
    else if (status) print_warning("Warning: %s Error (%x)", "EMS", status);
    if (status) {
        swap_mode &= ~SWAP_MODE_EXPAND;
        ems = EmsDriver{};
        return false;
    }
    ems.pages.assign(static_cast<size_t>(s->blocks_total) * SWAP_BLOCK, 0);
    ems.mapped = -1;
    s->swap_handle = 1;
    return true;
}

// 0, or the first error status.
int release_ems() {
    ResidentStub* s = stub();
    if (s->swap_handle == -1) return 0;
    ems_map(-1);
    ems = EmsDriver{};
    s->swap_handle = -1;
    return fault(FAULT_EMS_RELEASE) ? 0x80 : 0;
}

bool prepare_extended() {
    ResidentStub* s = stub();
    s->swap_handle = -1;
    uint32_t image_kb = s->blocks_total * 16u;
    if (pc_info.has_xms) {
        put32(reinterpret_cast<uint8_t*>(&s->xms_entry), XMS_DRIVER << 16);
        int version = fault(FAULT_XMS_VERSION) ? 0x0100 : 0x0300;
        if (version < 0x0200) {
            if (opt('w')) {
                print_warning("Warning: %s Version < 2", "XMS");
                swap_mode &= ~SWAP_MODE_EXTEND;
            }
            return false;
        }
        if (pc_info.xms_kb < static_cast<long>(image_kb)) {
            if (opt('w')) print_warning("Warning: %s out of space", "XMS");
            return false;
        }
        if (fault(FAULT_XMS_ALLOC)) {
            print_warning("Warning: %s Error (%x)", "XMS", 0xa1);
            swap_mode &= ~SWAP_MODE_EXTEND;
            return false;
        }
        xms_block.assign(static_cast<size_t>(image_kb) * 1024, 0);
        s->swap_handle = 1;
        return true;
    }
    // the BIOS: extended memory in KB (INT 15h 88h), the image at the extended
    // address, which must also lie inside it
    long available = pc_info.extended_kb / 16;
    uint64_t top = EXTENDED_BASE + static_cast<uint64_t>(pc_info.extended_kb) * 1024;
    if (s->blocks_total >= available || s->extended_address + static_cast<uint64_t>(image_kb) * 1024 > top) {
        print_warning("Warning: %s out of space", "XMS");
        swap_mode &= ~SWAP_MODE_EXTEND;
        return false;
    }
    if (extended.size() < static_cast<size_t>(pc_info.extended_kb) * 1024)
        extended.resize(static_cast<size_t>(pc_info.extended_kb) * 1024);
    return true;
}

int release_xms() {
    ResidentStub* s = stub();
    if (s->swap_handle == -1) return 0;
    xms_block.clear();
    s->swap_handle = -1;
    return fault(FAULT_XMS_RELEASE) ? 0xa2 : 0;
}

// run_with: one memory device. The program's result, or -2 to try the next one.
int run_with(int bit, const char* host_path, char** args, char** envp, int* error_out) {
    ResidentStub* s = stub();
    const char* device = s->method == SWAP_EMS ? "EMS" : "XMS";
    int result = run_stub(host_path, args, envp, error_out);
    int released = s->method == SWAP_EMS ? release_ems() : release_xms();
    if (result == -2) {
        print_warning("%s swap failed (%x)", device, device_error);
        swap_mode &= ~bit;
        return -2;
    }
    if (released) {
        // the program ran: it is never started a second time
        print_warning("%s swap failed (%x)", device, released);
        swap_mode &= ~bit;
    }
    return result;
}

void close_swap_file() {
    if (swap_fd >= 0) sys_close(swap_fd);
    swap_fd = -1;
}

// The disk method's failure: the swap file goes, and disk swapping with it. The
// error ends the command; -1 is only seen where an error does not (noexec).
int swap_failed(int error, const char* message) {
    close_swap_file();
    delete_swap_file();
    swap_mode &= ~SWAP_MODE_DISK;
    delete_pending_launch_file();
    errno = error;
    print_error("%s", message);
    return -1;
}

int run_disk(const char* host_path, char** args, char** envp, int* error_out) {
    ResidentStub* s = stub();
    s->swap_file_reused = 0;
    if (!swap_file_name) {
        char name[TEMP_NAME_SIZE];
        swap_fd = fault(FAULT_DISK_CREATE) ? (errno = ENOSPC, -1) : create_temp_file(name);
        if (swap_fd < 0) return swap_failed(ENOSPC, "No Swap files");
        int saved = current_area;
        current_area = 0;
        swap_file_name = copy_string(name);
        current_area = saved;
        swap_file_cleanup = delete_swap_file;
        if (!swap_file_name) {
            sys_close(swap_fd);
            swap_fd = -1;
            remove_file(name);
            return swap_failed(ENOMEM, "No Swap files");
        }
    } else {
        swap_fd = open_file(swap_file_name, SYS_RDWR | SYS_NOINHERIT);
        if (swap_fd < 0) return swap_failed(ENOSPC, "No Swap files");
        s->swap_file_reused = 1;
    }
    s->method = SWAP_DISK;
    s->swap_handle = static_cast<int16_t>(swap_fd);
    if (s->swap_file_reused) {
        long to = static_cast<long>(s->code_end - ARENA) * 16;
        long at = fault(FAULT_DISK_SEEK) ? to + 1 : sys_lseek(swap_fd, to, 0);
        if (at != to) return swap_failed(ENOSPC, "No Swap files");
    }
    int result = run_stub(host_path, args, envp, error_out);
    if (result == -2) return swap_failed(device_error, "Swap file write failed");
    int err = errno;
    close_swap_file();
    s->swap_handle = -1;
    errno = err;
    return result;
}

// The command tail in the stub: the quoted arguments joined by blanks, or " @name"
// for a response file.
void set_command_tail(char** args, uint32_t ext_flags, bool response_call) {
    uint8_t* tail = stub()->command_tail;
    size_t n = 0;
    auto put = [&](const char* text) {
        for (; *text && n < 126; text++) tail[1 + n++] = static_cast<uint8_t>(*text);
    };
    if (response_call && args[1]) {
        put(" ");
        put(args[1]);
    } else {
        for (char** a = args + 1; *a; a++) {
            if (a != args + 1) put(" ");
            put((ext_flags & EXT_NOQUOTE) ? *a : quote_argument(*a));
        }
    }
    tail[0] = static_cast<uint8_t>(n);
    tail[1 + n] = '\r';
}

}  // namespace

bool swap_wanted(int exec_flags, uint32_t ext_flags) {
    return !(ext_flags & EXT_NOSWAP) && swap_mode != 0 && !(exec_flags & EXEC_REPLACE);
}

int swap_run(const char* host_path, const char* path, char** args, char** envp,
             uint32_t ext_flags, bool response_call, int* error_out) {
    ensure_laid_out();
    ResidentStub* s = stub();
    *error_out = 0;
    // the stub's path buffer holds 80 bytes: a longer path is not started (the
    // shell's form of the path is the DOS one; the host runs host_path)
    if (strlen(path) >= sizeof s->program_path) {
        *error_out = ENAMETOOLONG;
        return -1;
    }
    strcpy(s->program_path, path);
    set_command_tail(args, ext_flags, response_call);
    shell_changes_data();

    if (fault(FAULT_MEMORY_CHAIN)) {
        // a stranger's block in the middle of the shell's memory
        uint32_t half = (image_paragraphs - 1) / 2;
        write_arena(ARENA, 'M', PSP, half - 1);
        write_arena(ARENA + half, 'M', OTHER_OWNER, image_paragraphs - 1 - half);
    }
    if (!measure_image()) {
        laid_out = false;  // the next launch finds the machine as it was
        delete_pending_launch_file();
        print_error("Fatal: Memory chain corrupt");
        return -1;
    }
    long space = parse_decimal(get_var("ENVIRONMENTSPACE", 0, false));
    s->environment_space = static_cast<uint16_t>(space > 0 && space < 0x8000 ? space : 0);

    if (swap_mode & SWAP_MODE_EXPAND) {
        if (prepare_ems()) {
            s->method = SWAP_EMS;
            int r = run_with(SWAP_MODE_EXPAND, host_path, args, envp, error_out);
            if (r != -2) return r;
        }
    }
    if (swap_mode & SWAP_MODE_EXTEND) {
        if (prepare_extended()) {
            s->method = s->swap_handle != -1 ? SWAP_XMS : SWAP_BIOS;
            int r = run_with(SWAP_MODE_EXTEND, host_path, args, envp, error_out);
            if (r != -2) return r;
        }
    }
    if (swap_mode & SWAP_MODE_DISK) return run_disk(host_path, args, envp, error_out);
    swap_mode = 0;
    delete_pending_launch_file();
    print_error("All Swapping methods failed");
    return -1;
}

void delete_swap_file() {
    close_swap_file();
    if (!swap_file_name) return;
    remove_file(swap_file_name);
    release_block(swap_file_name);
    swap_file_name = nullptr;
}

uint8_t* simulated_memory() {
    ensure_laid_out();
    return memory;
}

ResidentStub* resident_stub() {
    ensure_laid_out();
    return stub();
}

void reset_simulated_pc() {
    close_swap_file();
    lay_out();
}

uint32_t image_start() { return ARENA * 16; }

size_t image_length() { return static_cast<size_t>(stub()->blocks_total) * SWAP_BLOCK; }

namespace {

// A 64-bit FNV-style hash of n bytes, eight at a time.
uint64_t hash_bytes(uint64_t h, const uint8_t* p, size_t n) {
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h = (h ^ w) * 1099511628211ull;
    }
    for (; n; p++, n--) h = (h ^ *p) * 1099511628211ull;
    return h;
}

}  // namespace

uint64_t image_check() {
    // the stub's working fields change while the image moves: the results it
    // carries across block 0, the move block of every transfer and its stack
    // (ORDER: as they lie in the stub)
    ResidentStub* s = stub();
    struct Range {
        const void* at;
        size_t n;
    };
    const Range skip[] = {{&s->interrupted, sizeof s->interrupted},
                          {&s->exit_code, sizeof s->exit_code},
                          {s->move_block, sizeof s->move_block},
                          {s->stack, sizeof s->stack}};
    uint64_t h = 1469598103934665603ull;
    const uint8_t* p = memory + image_start();
    const uint8_t* end = p + image_length();
    for (const Range& r : skip) {
        auto* at = static_cast<const uint8_t*>(r.at);
        h = hash_bytes(h, p, static_cast<size_t>(at - p));
        p = at + r.n;
    }
    return hash_bytes(h, p, static_cast<size_t>(end - p));
}

namespace {

// Prepares the device of method for the tests' round trips.
bool prepare_for(uint16_t method) {
    ResidentStub* s = stub();
    s->method = method;
    s->swap_file_reused = 0;
    switch (method) {
        case SWAP_EMS: return prepare_ems();
        case SWAP_XMS:
        case SWAP_BIOS: return prepare_extended() && (s->swap_handle != -1) == (method == SWAP_XMS);
        default:
            if (!swap_file_name) {
                char name[TEMP_NAME_SIZE];
                swap_fd = create_temp_file(name);
                if (swap_fd < 0) return false;
                int saved = current_area;
                current_area = 0;
                swap_file_name = copy_string(name);
                current_area = saved;
            } else {
                swap_fd = open_file(swap_file_name, SYS_RDWR | SYS_NOINHERIT);
                if (swap_fd < 0) return false;
                s->swap_file_reused = 1;
                sys_lseek(swap_fd, static_cast<long>(s->code_end - ARENA) * 16, 0);
            }
            return true;
    }
}

uint64_t check_out = 0;

}  // namespace

int swap_out_only(uint16_t method) {
    ensure_laid_out();
    shell_changes_data();
    if (!measure_image()) return -3;
    long space = parse_decimal(get_var("ENVIRONMENTSPACE", 0, false));
    stub()->environment_space = static_cast<uint16_t>(space > 0 && space < 0x8000 ? space : 0);
    if (!prepare_for(method)) return -3;
    prepare_stub();
    check_out = image_check();
    return swap_out();
}

void give_memory_to_program() {
    int error = 0;
    exec_phase(nullptr, nullptr, nullptr, &error);
}

void swap_in_and_check() {
    swap_in();
    if (image_check() != check_out) panic_reload();
}

void release_swap_device() {
    ResidentStub* s = stub();
    if (s->method == SWAP_EMS) release_ems();
    else if (s->method != SWAP_DISK) release_xms();
    close_swap_file();
}

bool device_bytes(size_t offset, uint8_t* out, size_t length) {
    ResidentStub* s = stub();
    switch (s->method) {
        case SWAP_EMS:
            ems_map(-1);
            if (offset + length > ems.pages.size()) return false;
            memcpy(out, ems.pages.data() + offset, length);
            return true;
        case SWAP_XMS:
            if (offset + length > xms_block.size()) return false;
            memcpy(out, xms_block.data() + offset, length);
            return true;
        case SWAP_BIOS: {
            size_t at = s->extended_address - EXTENDED_BASE + offset;
            if (at + length > extended.size()) return false;
            memcpy(out, extended.data() + at, length);
            return true;
        }
        default: {
            if (swap_fd < 0) return false;
            long keep = sys_lseek(swap_fd, 0, 1);
            bool ok = sys_lseek(swap_fd, static_cast<long>(offset), 0) == static_cast<long>(offset) &&
                      sys_read(swap_fd, out, length) == static_cast<long>(length);
            sys_lseek(swap_fd, keep, 0);
            return ok;
        }
    }
}
