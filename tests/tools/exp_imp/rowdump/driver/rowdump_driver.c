/* A program over the shared librowdump: its exit status is rowDumpMain's result. */
#include "rowdump.h"

int main(int argc, char** argv)
{
    return rowDumpMain(argc, argv) == 0 ? 0 : 1;
}
