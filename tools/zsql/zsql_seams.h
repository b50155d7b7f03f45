/*
 * zsql_seams.h
 *    Declarations the shell needs from the client library's column-description calls while that
 *    library does not publish them yet. tools/zsql/CMakeLists.txt sets ZSQL_SEAM_STMT_DESC to 1
 *    only when cli/qacli.h lacks qacDescribeCol2, so the library's own declarations win as soon
 *    as they exist; zsql_seams.cpp holds the matching stand-ins, which fail with 8052.
 */
#ifndef ZSQL_SEAMS_H
#define ZSQL_SEAMS_H

#include "qacli.h"

#if ZSQL_SEAM_STMT_DESC
COD_EXTERN_C_BEGIN

typedef struct StQacColumnDesc {
    const QacChar* name;
    QacUint32 size;
    CodUint8 type;
    CodUint8 precision;
    CodInt8 scale;
    CodUint8 nullable;
} QacColumnDesc;

typedef enum EnQacColAttr {
    QAC_COL_ATTR_DISPLAY_SIZE = 0,
    QAC_COL_ATTR_NAME = 1,
    QAC_COL_ATTR_SIZE = 2,
    QAC_COL_ATTR_TYPE = 3,
    QAC_COL_ATTR_PRECISION = 4,
    QAC_COL_ATTR_SCALE = 5,
    QAC_COL_ATTR_NULLABLE = 6,
    QAC_COL_ATTR_CHAR_SIZE = 7,
    QAC_COL_ATTR_CHAR_USED = 8,
    QAC_COL_ATTR_DISPLAY_CHAR_SIZE = 9,
} QacColAttr;

typedef enum EnQacStmtAttr {
    QAC_ATTR_ROWS_AFFECTED = 103,
} QacStmtAttr;

QacResult qacGetStmtAttr(QacHandle stmt, QacStmtAttr attr, QacPointer value, QacInt32 bufLen, QacInt32* stringLength);
QacResult qacNumResultCols(QacHandle stmt, CodInt16* count);
QacResult qacDescribeCol2(QacHandle stmt, QacUint16 column, QacColumnDesc* desc);
QacResult qacColAttribute(QacHandle stmt, QacUint16 column, QacColAttr attr, QacPointer value, QacInt32 bufLen,
                          QacInt32* stringLength);

COD_EXTERN_C_END
#endif

#endif /* ZSQL_SEAMS_H */
