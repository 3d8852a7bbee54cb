// Critical errors: DOS's question to abort, retry, ignore or fail an operation
// that met a hardware or media error, asked in the shell's words.
//
// On this host the errors come from the simulated drives (drives.cpp): a diskette
// drive without a diskette and a mapped drive whose directory is missing are "not
// ready", a drive mapped read-only refuses writes. The file-system wrappers call
// medium_ready before they touch such a drive; it raises the error, lets the
// build's handler decide, and retries while the answer is Retry.
#pragma once
#include <cstddef>

// The handler's answers, as DOS takes them back.
enum : int { CRIT_IGNORE = 0, CRIT_RETRY = 1, CRIT_ABORT = 2, CRIT_FAIL = 3 };

// The error flags byte DOS hands the handler (AH).
enum : unsigned {
    CRIT_WRITING = 0x01,       // the operation was a write
    CRIT_ALLOW_FAIL = 0x08,
    CRIT_ALLOW_RETRY = 0x10,
    CRIT_ALLOW_IGNORE = 0x20,
    CRIT_CHAR_DEVICE = 0x80,   // a character device, not a disk
};

// What DOS hands the handler, and what its extended error information
// (INT 21h function 59h) answers meanwhile.
struct CriticalError {
    unsigned flags;           // CRIT_* bits
    int drive;                // disk errors: 0 is A
    int code;                 // 0-18 (larger codes read as "Unknown error")
    const char* device_name;  // character devices: the 8 name bytes of the device header
    int extended_code;        // DOS's extended error: code, class, suggested action, locus
    int error_class;
    int action;
    int locus;
};

// The text of an error code: the table of codes 0-18, "Unknown error" beyond it.
const char* critical_message(int code);

// Where a handler talks: the BIOS teletype and the BIOS key read. read_key gives
// the next key's character, or -1 when no key can come any more (end of input).
struct CriticalConsole {
    void (*write)(const char* text, size_t n);
    int (*read_key)();
};

// The 32-bit build's handler: fails at once, without a word, while the shell's
// own file operation is in progress (file_operation of files.h); otherwise asks.
int critical_handler_dos32(const CriticalError& e, const CriticalConsole& console);
// The real-mode build's resident handler: always asks. While the shell itself is
// active (shell_active) an Abort is turned into Fail when Fail is allowed, so the
// shell is never ended by its own file operation.
int critical_handler_dos16(const CriticalError& e, const CriticalConsole& console,
                           bool shell_active);

// Set (counting) while file-name generation makes its first directory search:
// every critical error then fails without a question.
extern int critical_silent;

// The screen and keyboard of the host: the terminal when standard input is one
// (the question is written to it and the key read from it in raw mode), otherwise
// standard error and standard input read a byte at a time.
extern const CriticalConsole host_console;

// Called by the wrappers before an operation on the drive the shell path lies on
// (write: the operation changes the disk). True when the drive can be used, at
// once or after a Retry found the medium; false with errno (EIO for a drive that
// is not ready, EROFS for a write-protected one) when the operation must fail.
bool medium_ready(const char* path, bool write);
