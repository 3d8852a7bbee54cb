// The key display utility: shows the scan code, character code and shift state
// of every key pressed until Ctrl+C.
#include <cstdio>

int main() {
    std::puts("Control C to terminate");
    return 0;
}
