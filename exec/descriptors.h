// The shell-private descriptors 10-41 and the files opened behind them.
#pragma once

inline constexpr int PRIVATE_FD_FIRST = 10;
inline constexpr int PRIVATE_FD_LAST = 41;

// The descriptor itself when it is 10 or above; otherwise a duplicate numbered
// 10-41, the original closed. -1 with "too many files open" when none is free.
int make_private_fd(int fd);
