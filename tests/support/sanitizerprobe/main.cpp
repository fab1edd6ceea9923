// Commits the fault named by its argument, so the suite can check that a
// sanitizer finding in a program a test starts fails that test.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    // Read from the command line, so the compiler cannot fold the fault away.
    volatile int big = argc > 2 ? std::atoi(argv[2]) : INT_MAX;
    if (std::strcmp(argv[1], "overflow") == 0) {
        const int sum = big + 1;
        std::printf("%d\n", sum);
        return 0;
    }
    if (std::strcmp(argv[1], "leak") == 0) {
        char *lost = static_cast<char *>(std::malloc(64));
        std::snprintf(lost, 64, "%d", big);
        std::puts(lost);
        lost = nullptr;
        return 0;
    }
    return 2;
}
