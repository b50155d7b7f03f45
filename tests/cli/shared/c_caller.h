/* The C side of the shared-library test. */
#ifndef TESTS_CLI_SHARED_C_CALLER_H
#define TESTS_CLI_SHARED_C_CALLER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates, sets a good and a bad packet size, reads the error, frees; the count of failures. */
int cCallerRun(char* message, int size);

#ifdef __cplusplus
}
#endif

#endif /* TESTS_CLI_SHARED_C_CALLER_H */
