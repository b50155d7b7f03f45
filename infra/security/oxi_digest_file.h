/*
 * oxi_digest_file.h
 *    The password file: a 512-byte head and one 512-byte item per user with the user's password
 *    digest (see oxi_auth.h), privileges and account limits, so that a user can be authenticated
 *    when the dictionary cannot be used. For the database server; nothing here calls it.
 *
 * Item i (from 0) starts at byte 512 * (i + 1). Integers are little-endian. The file is opened
 * anew for every operation and closed at its end; operations on one manager run one at a time.
 * A file that its group or others may read is refused: it holds every user's digest.
 */
#ifndef OXI_DIGEST_FILE_H
#define OXI_DIGEST_FILE_H

#include "oxi_types.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

#define DIGEST_FILE_BLOCK_SIZE 512
#define DIGEST_FILE_BUF_SIZE 1048576 /* scan buffer: 2048 items a read */
#define DIGEST_FILE_NAME_SIZE 256
#define DIGEST_USER_NAME_SIZE 68
#define DIGEST_TEXT_SIZE 256
/* checkSum value that switches the head check off. */
#define DIGEST_FILE_NO_CHECKSUM 0xFFFFFFFFu

typedef struct StDigestFileHead {
    CodUint32 checkSum; /* CRC-32C of bytes 4 to 511, or DIGEST_FILE_NO_CHECKSUM */
    CodUint16 version;  /* not interpreted here */
    CodUint16 hwm;      /* items 0 to hwm are examined */
    CodUint32 size;     /* not interpreted here */
    CodUint8 reserved[500];
} DigestFileHead;

typedef struct StDigestUserStatus {
    CodUint32 expired : 1;
    CodUint32 expiredGrace : 1;
    CodUint32 lockedTimed : 1;
    CodUint32 locked : 1;
    CodUint32 unused : 28;
} DigestUserStatus;

/* Only name, userValid and digest are interpreted here; the rest is carried whole for the server. */
typedef struct StDigestItem {
    CodChar name[DIGEST_USER_NAME_SIZE];     /* NUL-terminated */
    CodUint8 userValid;                      /* non-zero: the item holds a user */
    CodUint8 privs;
    CodUint8 reserved1[2];
    CodChar digest[DIGEST_TEXT_SIZE];        /* digest text, NUL-terminated */
    CodUint32 resource;
    CodUint32 reserved2;
    CodDate ctime;
    CodDate ptime;
    CodDate exptime;
    CodDate ltime;
    CodUint32 lcount;
    DigestUserStatus status;
    CodUint64 failedLoginAttemps;
    CodUint64 passwordLifeTime;
    CodUint64 passwordVerifyFunction;
    CodUint64 passwordLockTime;
    CodUint64 passwordGraceTime;
    CodUint32 failedLoginInterval;
    CodUint8 reserved3[92];
} DigestItem;

/* One per password file, owned by the caller. Between operations the file is closed, head zero. */
typedef struct StDigestManager {
    DigestFileHead head;
    CodChar name[DIGEST_FILE_NAME_SIZE];
    CodInt32 fd;       /* -1 when closed */
    CodUint8 devType;  /* always 1: local file system */
    CodBool locking;   /* an operation is under way */
    SpinLock lock;     /* guards the test and set of locking */
    CodChar* buf;      /* DIGEST_FILE_BUF_SIZE bytes */
} DigestManager;

/* Prepares manager for the file at path; -1 when the path does not fit or with 101 for the buffer. */
OXI_EXPORT CodResult digFileInit(const CodChar* path, DigestManager* manager);
/* Closes the file if open and frees the buffer. */
OXI_EXPORT void digFileDestroy(DigestManager* manager);
/*
 * 0 when user exists and presented verifies against the stored digest (authVerifyDigest with
 * version; without an engine, the stored text itself, never a stored digest). -1 with 2143 for an
 * unknown user or a wrong password alike, 2181 for a missing, readable-by-others or corrupt file.
 */
OXI_EXPORT CodResult digFileLogin(DigestManager* manager, const CodText* user, const CodText* presented,
                                  CodUint8 version);
/* The user's stored digest into out (DIGEST_TEXT_SIZE bytes); -1 with 2010 for an unknown user. */
OXI_EXPORT CodResult digFileGetUserDigest(DigestManager* manager, const CodText* user, CodChar* out);
/* The user's whole item into item; -1 with 2010 for an unknown user. */
OXI_EXPORT CodResult digFileGetItemByName(DigestManager* manager, const CodText* user, DigestItem* item);
/* Rewrites in place the item of the user named in item->name; -1 with 2010 when absent (nothing written). */
OXI_EXPORT CodResult digFileUpdateUserItem(DigestManager* manager, const DigestItem* item);
/* Opens the file and reads and checks its head; -1 with 2181. Used by the operations above. */
OXI_EXPORT CodResult digFileOpen(DigestManager* manager);
/* Closes the file and clears the head copy. */
OXI_EXPORT void digFileClose(DigestManager* manager);

COD_EXTERN_C_END

#endif /* OXI_DIGEST_FILE_H */
