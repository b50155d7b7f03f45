/*
 * What both install consumers do with the installed client library: log in to a server as DEMO
 * and fetch the name of department 20 of the demo database. C, so that the C and the C++
 * consumer share it.
 */
#ifndef ZOR_INSTALL_FETCH_ROW_H
#define ZOR_INSTALL_FETCH_ROW_H

#include <stdio.h>
#include <string.h>

#include "qacli.h"

/* Prints the library's last error after what failed; returns 1. */
static int fetchRowFailed(const char* who, const char* what)
{
    QacInt32 code = 0;
    QacChar* text = NULL;
    const QacChar* state = NULL;
    qacGetLastError(&code, &text, &state, NULL);
    fprintf(stderr, "%s: %s failed: %d %s\n", who, what, (int)code, text != NULL ? text : "");
    return 1;
}

/* 0 when host ("127.0.0.1:port") answered the query with the expected row. */
static int fetchRow(const char* who, const char* host)
{
    static const char* const kSql = "SELECT dname FROM dept WHERE deptno = 20";
    QacHandle env = NULL;
    QacHandle conn = NULL;
    QacHandle stmt = NULL;
    QacChar name[32] = {0};
    QacInt32 indicator = 0;
    QacUint32 rows = 0;
    int failed = 0;

    if (qacAllocHandle(QAC_HANDLE_ENV, NULL, &env) != QAC_SUCCESS) {
        return fetchRowFailed(who, "environment");
    }
    if (qacAllocHandle(QAC_HANDLE_DBC, env, &conn) != QAC_SUCCESS) {
        failed = fetchRowFailed(who, "connection handle");
    } else if (qacConnect(conn, host, -2, "DEMO", -2, "demo", -2) != QAC_SUCCESS) {
        failed = fetchRowFailed(who, "login");
    } else {
        if (qacAllocHandle(QAC_HANDLE_STMT, conn, &stmt) != QAC_SUCCESS) {
            failed = fetchRowFailed(who, "statement handle");
        } else if (qacDirectExecute(stmt, kSql, -2) != QAC_SUCCESS) {
            failed = fetchRowFailed(who, "query");
        } else if (qacBindColumn(stmt, 0, QAC_SQLT_VARCHAR, name, (QacInt32)sizeof(name), &indicator) != QAC_SUCCESS) {
            failed = fetchRowFailed(who, "column binding");
        } else if (qacFetch(stmt, &rows) != QAC_SUCCESS) {
            failed = fetchRowFailed(who, "fetch");
        } else if (rows != 1 || indicator == -1 || strcmp(name, "RESEARCH") != 0) {
            fprintf(stderr, "%s: fetched %u rows, first \"%s\", expected RESEARCH\n", who, (unsigned)rows,
                    name);
            failed = 1;
        }
        if (stmt != NULL) {
            qacFreeHandle(QAC_HANDLE_STMT, stmt);
        }
        qacDisconnect(conn);
    }
    if (conn != NULL) {
        qacFreeHandle(QAC_HANDLE_DBC, conn);
    }
    qacFreeHandle(QAC_HANDLE_ENV, env);
    if (failed == 0) {
        printf("%s fetched %s\n", who, name);
    }
    return failed;
}

#endif
