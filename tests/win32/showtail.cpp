// A Windows program for the tests: prints the command line it was started with,
// "tail=<what follows the program name>", then for a tail "@file" the lines of the
// response file, each as "line=<text>". Its status is the number of words.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main() {
    const char* line = GetCommandLineA();
    // the program name: quoted, or up to the first blank
    const char* p = line;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') p++;
        if (*p) p++;
    } else {
        while (*p && *p != ' ' && *p != '\t') p++;
    }
    while (*p == ' ' || *p == '\t') p++;
    printf("tail=%s\n", p);
    int words = 0;
    for (const char* q = p; *q;) {
        while (*q == ' ' || *q == '\t') q++;
        if (!*q) break;
        words++;
        while (*q && *q != ' ' && *q != '\t') q++;
    }
    if (p[0] == '@') {
        FILE* f = fopen(p + 1, "rb");
        if (!f) {
            printf("cannot open %s\n", p + 1);
            return 255;
        }
        char buf[4096];
        while (fgets(buf, sizeof buf, f)) {
            buf[strcspn(buf, "\r\n")] = 0;
            printf("line=%s\n", buf);
        }
        fclose(f);
    }
    return words;
}
