// quolt: command-line AV1 decoder.
#include <cstdio>

#include "quolt/quolt.h"

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    fprintf(stderr, "quolt: not functional yet\n");
    return 1;
}
