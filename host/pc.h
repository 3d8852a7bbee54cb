// The simulated PC: what the shell would read from the machine itself (the BIOS
// equipment word, the memory drivers, the system's version) comes from the
// setting QUILLON_PC, blank-separated key=value items, each optional:
// floppies=N ems=KB xms=KB extended=KB dos=M.NN os2=M.NN, and for the real-mode
// swapper image=KB (the size of the shell's image) and the test-only fault=NAME
// (the names are those of platform/dos16/faults.h). ems=0 and xms=0 are drivers
// that are there but have no free memory.
#pragma once

struct PcInfo {
    int floppies;         // diskette drives in the equipment word (0-4)
    bool has_ems;         // an EMS driver is installed ...
    long ems_kb;          // ... with this much memory
    bool has_xms;         // an XMS driver is installed ...
    long xms_kb;          // ... with this much memory
    long extended_kb;     // BIOS extended memory
    int dos_major, dos_minor;  // what the DOS builds report (6.22 is 6 and 22)
    int os2_major, os2_minor;  // as OS/2 1.x reports it: 1.30 is 10 and 30
    long image_kb;        // the shell's image in conventional memory
    int fault;            // a swap fault of platform/dos16/faults.h, 0 for none
};

// The machine in effect; the defaults until init_pc has run.
extern PcInfo pc_info;

// Reads QUILLON_PC once (later calls do nothing); a malformed item is reported
// on standard error and ignored, the others still apply.
void init_pc();
// Replaces pc_info by the defaults changed by the items of setting (null: none).
void init_pc_from(const char* setting);
// The system's version as this build reports it: OS/2's in the OS/2 build (1.30
// as 10 and 30), DOS's in the others.
void os_version(int* major, int* minor);
