// A program over the shared librowdump: its exit status is rowDumpMain's result. C++, so that
// it links the same sanitizer run-time as the libraries.
#include "rowdump.h"

int main(int argc, char** argv)
{
    return rowDumpMain(argc, argv) == 0 ? 0 : 1;
}
