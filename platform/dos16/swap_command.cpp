// The swap command of the real-mode shell: which devices the swapper may use.
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "host/files.h"
#include "platform/dos16/swapper.h"

namespace {

constexpr const char* SWAP_USAGE = "swap [ on | off | disk | expand | extend [ address ] ] ...";

// The one table serves both the report and the argument parser, so a name here is also the word
// the user types.
struct SwapDevice {
    const char* name;
    int bit;
};
// ORDER: the order in which the report names the devices.
const SwapDevice swap_devices[] = {
    {"disk", SWAP_MODE_DISK}, {"extend", SWAP_MODE_EXTEND}, {"expand", SWAP_MODE_EXPAND}};

// The swapper clears a device's bit when that device fails, so this can list fewer devices than
// the user chose.
void report_devices() {
    if (swap_mode == 0) {
        puts("Swapping disabled");
        return;
    }
    fputs("Swap devices: ", stdout);
    for (const SwapDevice& d : swap_devices) {
        if (!(swap_mode & d.bit)) continue;
        printf("%s ", d.name);
        if (d.bit == SWAP_MODE_EXTEND) printf("(0x%.6lx) ", static_cast<unsigned long>(resident_stub()->extended_address));
    }
    putchar('\n');
}

// The address after "extend": below 1 MB, or above EFFFFFh other than F00000h
// exactly, it becomes 1 MB.
unsigned long extended_address_of(long value) {
    // For example, 200000 (hex) is kept, while F00001 falls back to 100000.
    if (value < 0x100000 || (value > 0xefffff && value != 0xf00000)) return 0x100000;
    return static_cast<unsigned long>(value);
}

}  // namespace

int swap_command(int argc, char** argv) {
    if (argc < 2) {
        report_devices();
        return 0;
    }
    // The words build a new set from nothing; a rejected word does not bring the old one back.
    swap_mode = 0;
    // Without its old file, the next disk swap writes the whole image, not just the part from code
    // end.
    delete_swap_file();
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        if (strcmp(word, "off") == 0) {
            // Words act left to right: "disk off" leaves nothing enabled, "off disk" leaves disk.
            swap_mode = 0;
        } else if (strcmp(word, "on") == 0) {
            swap_mode = SWAP_MODE_DISK | SWAP_MODE_EXTEND | SWAP_MODE_EXPAND;
        } else {
            int bit = 0;
            for (const SwapDevice& d : swap_devices)
                if (strcmp(word, d.name) == 0) bit = d.bit;
            if (!bit) return usage(SWAP_USAGE);
            swap_mode |= bit;
            long value;
            // A following word that is not a hex number stays in place and is read as the next
            // device or switch.
            if (bit == SWAP_MODE_EXTEND && i + 1 < argc && parse_number(argv[i + 1], 16, &value)) {
                i++;
                unsigned long address = extended_address_of(value);
                // Only the BIOS block move uses this address; with an XMS driver the image goes
                // into an allocated block.
                resident_stub()->extended_address = static_cast<uint32_t>(address);
                printf("Extend memory start set to 0x%.6lx\n", address);
            }
        }
    }
    return 0;
}
