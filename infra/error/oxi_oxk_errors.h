/*
 * oxi_oxk_errors.h
 *    Codes of the server's kernel error table that the infrastructure raises itself: the password
 *    file's and the encryption manager's.
 *
 * Only the codes raised inside libzor_infra stand here, with the enumerators' names of that
 * table; its rows and message lookup join them when the table itself is built. The messages are
 * passed where the codes are raised.
 */
#ifndef OXI_OXK_ERRORS_H
#define OXI_OXK_ERRORS_H

typedef enum EnOXKErrorCode {
    ERR_OXK_USER_NOT_FOUND = 2010,       /* "user '%s' does not exist" */
    ERR_OXK_USER_LOGIN_DENIED = 2143,    /* "invalid username/password, login denied" */
    ERR_OXK_DIGEST_FILE_INVALID = 2181,  /* "password file missing or disabled" */
    ERR_OXK_ENCRYPTION_ALGORITHM = 2729, /* "missing or invalid encryption algorithm" */
} OXKErrorCode;

#endif /* OXI_OXK_ERRORS_H */
