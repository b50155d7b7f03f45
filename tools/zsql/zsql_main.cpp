/*
 * zsql_main.cpp
 *    The zorsql program: everything lives in the shell's library, so that the tests drive the
 *    same code.
 */
#include "zsql_cmd_env.h"

int main(int argc, char** argv)
{
    return zsqlMain(argc, argv);
}
