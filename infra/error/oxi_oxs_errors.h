/*
 * oxi_oxs_errors.h
 *    Codes of the server and SQL error table that the infrastructure raises itself: the CSV
 *    reader's loader codes and the distributed file-system and raw-disk codes.
 *
 * Only the codes raised inside libzor_infra stand here so far; the table's rows, its message
 * lookup and the other codes of its groups join them when the table itself is built.
 */
#ifndef OXI_OXS_ERRORS_H
#define OXI_OXS_ERRORS_H

typedef enum EnOXSErrorCode {
    ERR_OXL_SQLLDR_EXCEED_CSV_COL_LIMIT = 4861,
    ERR_OXL_SQLLDR_CSV_ERROR_DATA_POS = 4889,
    ERR_OXL_SQLLDR_CSV_ENCLOSE_INCOMPLETE = 4890,
    ERR_OXL_SQLLDR_CSV_LINE_TERM_EXPECTED = 4891,
    ERR_OXL_SQLLDR_CSV_LINE_TERM_EMBEDDED = 4892,
    ERR_OXL_SQLLDR_CSV_LINE_TOO_LONG = 4893,
    ERR_OXL_SQLLDR_CSV_COL_SPLIT_INVALID = 4894,
    ERR_OXL_SQLLDR_CSV_COL_ENCLOSURE_TERMINATOR_SAME = 4899,
    ERR_OXL_SQLLDR2_CSV_COL_ENCLOSURE_INVALID = 4966,
    ERR_QFS_DISK_CLOSED = 5512,
    ERR_QFS_OPEN_DISK = 5513,
    ERR_QFS_NOT_INIT = 5555,
    ERR_QFS_DISK_GET_SIZE = 5559,
} OXSErrorCode;

#endif /* OXI_OXS_ERRORS_H */
