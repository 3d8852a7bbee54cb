// The compile-time build kind: one source, three shells and two key utilities.
#pragma once

#define QUILLON_DOS16 1   // quillon, scanpeek: real-mode DOS
#define QUILLON_OS2 2     // quillon2, scanpeek2: OS/2 1.x
#define QUILLON_DOS32 3   // quillon32: 32-bit DOS under the extender

#ifndef QUILLON_BUILD_KIND
#define QUILLON_BUILD_KIND QUILLON_DOS32
#endif

inline constexpr int build_kind = QUILLON_BUILD_KIND;
inline constexpr bool build_is_os2 = QUILLON_BUILD_KIND == QUILLON_OS2;
inline constexpr bool build_is_dos16 = QUILLON_BUILD_KIND == QUILLON_DOS16;
inline constexpr bool build_is_dos32 = QUILLON_BUILD_KIND == QUILLON_DOS32;
// both DOS builds share the DOS-only behaviour (critical errors, -R, Ctrl-Break)
inline constexpr bool build_is_dos = !build_is_os2;
// the two 16-bit builds keep the small limits (512-byte output buffer)
inline constexpr bool build_is_16bit = !build_is_dos32;
