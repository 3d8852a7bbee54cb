// Reading a directory's entry names (for file-name generation).
#pragma once

struct SysDir;

// Opens a directory by host path (see to_host_path); null with errno on failure.
SysDir* sys_opendir(const char* host_path);
// The next entry name as stored, "." and ".." included, or null at the end. The
// name lives until the next call on the same directory or its close.
const char* sys_readdir(SysDir* dir);
// Closes the directory; null is ignored.
void sys_closedir(SysDir* dir);
