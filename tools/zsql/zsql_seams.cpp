/*
 * zsql_seams.cpp
 *    Stand-ins for what the shell calls before its owners exist: weak defaults for the command
 *    environment's parts (replaced by the real definitions when those are linked) and, switched
 *    on by tools/zsql/CMakeLists.txt only while the client library lacks them, execute, fetch and
 *    column-description calls that fail with 8052.
 */
#include <string.h>

#include "error/oxi_error_base.h"
#include "error/oxi_qac_errors.h"
#include "qacli.h"
#include "zsql_cmd_env.h"
#include "zsql_error.h"
#include "zsql_exec.h"

__attribute__((weak)) ZsqlCommandEnv gCmdEnv;

namespace {

constexpr const CodChar* kSysVarNames[] = {
    "AUTOCOMMIT", "AUTOTRACE", "COMPAT_VECTOR", "DEFINE", "DIRECTEXECUTE", "FEEDBACK",
    "HEADING",    "LASTLOGININFO", "NUMWIDTH", "SERVEROUTPUT", "TIMING", "VERIFY",
};

[[maybe_unused]] QacResult notYet()
{
    COD_RAISE(ERR_QAC_FEATURE_NOT_SUPPORT, "this feature is not supported in the current version");
    return QAC_ERROR;
}

}  // namespace

__attribute__((weak)) CodUint32 zsqlSysVarCount(void)
{
    return sizeof(kSysVarNames) / sizeof(kSysVarNames[0]);
}

__attribute__((weak)) const CodChar* zsqlSysVarName(CodUint32 i)
{
    return i < zsqlSysVarCount() ? kSysVarNames[i] : "";
}

// Substitution with DEFINE off: the text stays where it is, behind a lone prefix when traced.
__attribute__((weak)) CodResult zsqlSubVariables(CodText* sql, CodUint32 execFlags)
{
    (void)sql;
    if ((execFlags & ZSQL_SUB_AUTOTRACE) != 0 && gCmdEnv.subSqlBuf != nullptr) {
        memcpy(gCmdEnv.subSqlBuf, ZSQL_EXPLAIN_PREFIX, ZSQL_EXPLAIN_PREFIX_LEN);
    }
    return 0;
}

__attribute__((weak)) int zsqlMain(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    if (zsqlInitPrint(&gCmdEnv.print) != 0) {
        return 255;
    }
    zsqlPrintCmdHelp();
    zsqlReleasePrint(&gCmdEnv.print);
    return 1;
}

#if ZSQL_SEAM_EXEC_IMPL
QacResult qacExecute(QacHandle)
{
    return notYet();
}

QacResult qacDirectExecute(QacHandle, const QacChar*, QacInt32)
{
    return notYet();
}

QacResult qacStmtGetNextResult(QacHandle, QacHandle*, QacUint32*)
{
    return QAC_ERROR;
}

QacResult qacFetch(QacHandle, QacUint32*)
{
    return notYet();
}
#endif

#if ZSQL_SEAM_STMT_DESC_IMPL
QacResult qacGetStmtAttr(QacHandle, QacStmtAttr, QacPointer, QacInt32, QacInt32*)
{
    return notYet();
}

QacResult qacNumResultCols(QacHandle, CodInt16*)
{
    return notYet();
}

QacResult qacDescribeCol2(QacHandle, QacUint16, QacColumnDesc*)
{
    return notYet();
}

QacResult qacColAttribute(QacHandle, QacUint16, QacColAttr, QacPointer, QacInt32, QacInt32*)
{
    return notYet();
}
#endif
