/*
 * ldr_main.cpp
 *    The zorldr program: everything lives in the loader's library, so that the tests drive the
 *    same code.
 */
#include "ldr_entry.h"

int main(int argc, char** argv)
{
    return zorLdrMain(argc, argv);
}
