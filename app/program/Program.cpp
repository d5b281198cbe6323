// The renderer program. The window and the engine are wired in as they land;
// until then it names the file it would open.
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc > 1)
        std::printf("candelorix: would open %s\n", argv[1]);
    else
        std::printf("candelorix: no file given\n");
    return 0;
}
