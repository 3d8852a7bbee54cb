// The test-only faults of the simulated PC's swapping (QUILLON_PC item fault=NAME):
// each name makes one step of the swapper fail, or corrupt what it moves, so that
// every failure of the swapper and every message it prints can be seen.
#pragma once
#include <cstddef>
#include <cstring>

// ORDER: SwapFault below; index 0 is "no fault".
inline constexpr const char* const swap_fault_names[] = {
    "",
    "memory-chain",   // a block of another owner inside the shell's arena
    "disk-create",    // the swap file cannot be created
    "disk-seek",      // the reused swap file is positioned elsewhere
    "disk-write",     // a write of the swap-out fails
    "disk-short",     // a write of the swap-out is short (the disk is full)
    "disk-read",      // a read of the swap-in fails
    "ems-version",    // the EMS driver reports version 3.0
    "ems-status",     // the EMS driver's status is 80h (internal error)
    "ems-map-out",    // mapping a page fails while the image is written
    "ems-map-in",     // mapping a page fails while the image is read back
    "ems-release",    // giving the pages back fails after the program
    "xms-version",    // the XMS driver reports version 1.00
    "xms-alloc",      // the XMS allocation fails with A1h (no handle left)
    "xms-move-out",   // the XMS move of the swap-out fails with A7h
    "xms-move-in",    // the XMS move of the swap-in fails with A7h
    "xms-release",    // freeing the XMS block fails with A2h
    "bios-move-out",  // the INT 15h block move of the swap-out fails (AH 02h)
    "bios-move-in",   // the INT 15h block move of the swap-in fails (AH 02h)
    "corrupt-in",     // one byte of the image changes on its way back
    "interrupt-out",  // Ctrl-C is pressed while the image is written
    "divide",         // a divide error happens while the image is out
};

enum SwapFault : int {
    FAULT_NONE,
    FAULT_MEMORY_CHAIN,
    FAULT_DISK_CREATE,
    FAULT_DISK_SEEK,
    FAULT_DISK_WRITE,
    FAULT_DISK_SHORT,
    FAULT_DISK_READ,
    FAULT_EMS_VERSION,
    FAULT_EMS_STATUS,
    FAULT_EMS_MAP_OUT,
    FAULT_EMS_MAP_IN,
    FAULT_EMS_RELEASE,
    FAULT_XMS_VERSION,
    FAULT_XMS_ALLOC,
    FAULT_XMS_MOVE_OUT,
    FAULT_XMS_MOVE_IN,
    FAULT_XMS_RELEASE,
    FAULT_BIOS_MOVE_OUT,
    FAULT_BIOS_MOVE_IN,
    FAULT_CORRUPT_IN,
    FAULT_INTERRUPT_OUT,
    FAULT_DIVIDE,
    FAULT_COUNT,
};

// The fault named by the n characters at name, or -1 for an unknown name.
inline int swap_fault_by_name(const char* name, size_t n) {
    for (int i = 1; i < FAULT_COUNT; i++)
        if (strlen(swap_fault_names[i]) == n && memcmp(swap_fault_names[i], name, n) == 0) return i;
    return -1;
}
