/*
 * imp_security_internal.h
 *    Whose objects the import takes and under whose authority: the owner lists, the login user's
 *    rights, the skip over an owner that is not imported, and the replay of a grant as its grantor.
 */
#ifndef IMP_SECURITY_INTERNAL_H
#define IMP_SECURITY_INTERNAL_H

#include "imp_stream_internal.h"
#include "pump/pump_dump_internal.h"
#include "qacli.h"

COD_EXTERN_C_BEGIN

/*
 * Switches the connection's user to user (1 to 255 bytes) with the change-user request; 8012 when
 * the connection is not connected, the server's error when it refuses.
 */
QacResult impChangeUser(QacHandle hConn, const CodChar* user);

/*
 * Passes over the records of an owner that is not imported: objects by their size entries, size
 * index blocks read into sizeArray, statements between records (its views' comments, its
 * triggers' alterations) read and dropped. Stops before the next record that may start another
 * owner's part (tags 5, 19, 20, 23, 26, 31) or at the end of the file; any other record there
 * fails with 8023 "unexpected tag found".
 */
CodResult ignoreCurrentOwner(ImpStream* stream, CodInt64* sizeArray, CodUint32* objectId);

typedef struct StImpObjName {
    CodChar name[DUMP_NAME_SIZE];
    CodBool existInFile;
} ImpObjName;

typedef struct StImpTouserPair {
    CodChar fromUser[DUMP_NAME_SIZE];
    CodChar toUser[DUMP_NAME_SIZE];
} ImpTouserPair;

/*
 * May the login user import the owners asked for: 8029 for TOUSER, or a FROMUSER naming another
 * user (letter case aside), without DBA rights. *importOther tells whether another user is named.
 */
CodResult importCheckPrivs(const CodChar* fromUser, const CodChar* toUser, const CodChar* loginUser,
                           CodBool hasDBAPriv, CodBool* importOther);

typedef enum EnImpGrantAction {
    IMP_GRANT_DROP = 0,   /* not the import's to give: nothing runs */
    IMP_GRANT_RUN = 1,    /* run as the login user */
    IMP_GRANT_RUN_AS = 2, /* run as *acting, then back to the login user */
    IMP_GRANT_REFUSE = 3, /* would act as a user the dump may not act as: shown as a warning */
} ImpGrantAction;

/* Users the import may act as: those the dump owns objects of or creates, within FROMUSER/TOUSER. */
typedef CodBool (*ImpActorCheck)(void* ctx, const CodChar* user);

typedef struct StImpGrantScope {
    const CodChar* loginUser;
    const CodChar* currOwner;
    const CodChar* currSchema;
    CodBool hasDBAPriv;
    ImpActorCheck mayActAs;
    void* mayActAsCtx;
} ImpGrantScope;

/* Who gives a grant of the record (grantor, grantee) read in the current owner's part. */
ImpGrantAction impGrantAction(const ImpGrantScope* scope, const CodChar* grantor, const CodChar* grantee,
                              const CodChar** acting);

COD_EXTERN_C_END

#ifdef __cplusplus
#include <string>
#include <vector>

/* The comma-separated items of a list, blanks before each skipped. */
std::vector<std::string> impSplitList(const CodChar* list);

/*
 * users from FROMUSER (the login user when null): items split at commas, blanks before each
 * skipped, cut to 67 bytes, repeated names kept once. tousers pairs the i-th TOUSER item with the
 * i-th user; 8025 "FROMUSER/TOUSER" when the counts differ.
 */
CodResult setUserList(const CodChar* fromUser, const CodChar* toUser, const CodChar* loginUser,
                      std::vector<ImpObjName>* users, std::vector<ImpTouserPair>* tousers);
#endif

#endif /* IMP_SECURITY_INTERNAL_H */
