/* A C program's use of the client library: environment, connection, attributes, last error. */
#include <string.h>

#include "c_caller.h"
#include "qacli.h"

/* Takes a connection handle that never connects through an accepted and a refused packet size, and
   returns how many of its five checks failed, or -1 or -2 when an allocation fails and message
   stays unwritten. */
int cCallerRun(char* message, int size)
{
    QacHandle env = NULL;
    QacHandle conn = NULL;
    QacUint32 packet = 65536;
    QacInt32 code = 0;
    QacChar* text = NULL;
    const QacChar* state = NULL;
    int failures = 0;

    if (qacAllocHandle(QAC_HANDLE_ENV, NULL, &env) != QAC_SUCCESS) {
        return -1;
    }
    if (qacAllocHandle(QAC_HANDLE_DBC, env, &conn) != QAC_SUCCESS) {
        qacFreeHandle(QAC_HANDLE_ENV, env);
        return -2;
    }
    failures += qacSetConnAttr(conn, QAC_ATTR_PACKET_SIZE, &packet, sizeof(packet)) != QAC_SUCCESS;
    packet = 1;
    failures += qacSetConnAttr(conn, QAC_ATTR_PACKET_SIZE, &packet, sizeof(packet)) != QAC_ERROR;
    qacGetLastError(&code, &text, &state, NULL);
    failures += code != 8014;
    /* strncpy adds no terminator when the text fills the buffer, so the last byte is set by hand;
       size must be at least 1. */
    strncpy(message, text, (size_t)size - 1);
    message[size - 1] = '\0';
    failures += qacFreeHandle(QAC_HANDLE_DBC, conn) != QAC_SUCCESS;
    failures += qacFreeHandle(QAC_HANDLE_ENV, env) != QAC_SUCCESS;
    return failures;
}
