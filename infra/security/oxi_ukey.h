/*
 * oxi_ukey.h
 *    USB keys through the SKF library (row 7 of the run-time library table): opening a key by its
 *    label, PIN check and signing for a login, and provisioning a key for an administrator role.
 *
 * The application and the container on a key are both named "ZorvelDB". Every call returns 0, or
 * -1 with 614 "uKey %s failed" naming the step, 615 "too many uKey devices" or 616 "no uKey
 * device". One handle is used by one thread.
 */
#ifndef OXI_UKEY_H
#define OXI_UKEY_H

#include "oxi_types.h"
#include "security/oxi_engine.h"

COD_EXTERN_C_BEGIN

/* Table order, which is also the binding order. */
#define OXI_UKEY_SYMS(X)                                                                                 \
    X(SKF_EnumDev) X(SKF_ConnectDev) X(SKF_GetDevInfo) X(SKF_DisConnectDev) X(SKF_OpenApplication)       \
    X(SKF_VerifyPIN) X(SKF_OpenContainer) X(SKF_DigestInit) X(SKF_Digest) X(SKF_ECCSignData)             \
    X(SKF_CloseContainer) X(SKF_CloseApplication) X(SKF_SetLabel) X(SKF_CreateApplication)               \
    X(SKF_CreateContainer) X(SKF_ExportPublicKey) X(SKF_ECCVerify) X(SKF_GenECCKeyPair) X(SKF_GenRandom) \
    X(SKF_SetSymmKey) X(SKF_EncryptInit) X(SKF_Encrypt) X(SKF_DevAuth) X(SKF_CloseHandle)

#define OXI_UKEY_SLOT(name) CodPointer name;

typedef struct StUKeyCallBackSet {
    OXI_UKEY_SYMS(OXI_UKEY_SLOT)
    CodBool loaded;
} UKeyCallBackSet;

OXI_EXPORT extern UKeyCallBackSet gUKeySet;

/* The symbol loader of row 7 (table is a UKeyCallBackSet): all 24 names required; error 511. */
OXI_EXPORT CodResult oxiLibUKeyGetSyms(CodPointer handle, CodPointer table);

#define OXI_UKEY_APP_NAME "ZorvelDB"
#define OXI_UKEY_CONTAINER_NAME "ZorvelDB"
/* SKF algorithm ids, the user PIN type and the SKF results the code tells apart. */
#define OXI_UKEY_ALG_SM3 1u
#define OXI_UKEY_ALG_SM2_1 0x20100u
#define OXI_UKEY_ALG_SM4_ECB 0x401u
#define OXI_UKEY_USER_PIN 1u
#define OXI_UKEY_ERR_NO_DEVICE 0x0A000023u
#define OXI_UKEY_ERR_KEY_NOT_FOUND 0x0A00001Bu
#define OXI_UKEY_ERR_NO_CONTAINER 0x0B000035u
/* The buffer a console callback writes its answer into, and the role labels' count. */
#define OXI_UKEY_ANSWER_SIZE 68
#define OXI_UKEY_ROLE_COUNT 3

typedef struct StOxiUKeyHandle {
    CodPointer hDev;
    CodPointer hApp;
    CodPointer hCont;
} OxiUKeyHandle;

/* The SKF records, packed as the SKF interface lays them out. */
#pragma pack(push, 1)
typedef struct StOxiUKeyVersion {
    CodUint8 major;
    CodUint8 minor;
} OxiUKeyVersion;

typedef struct StOxiUKeyDevInfo {
    OxiUKeyVersion version;
    CodChar manufacturer[64];
    CodChar issuer[64];
    CodChar label[32];
    CodChar serialNumber[32];
    OxiUKeyVersion hwVersion;
    OxiUKeyVersion firmwareVersion;
    CodUint32 algSymCap;
    CodUint32 algAsymCap;
    CodUint32 algHashCap;
    CodUint32 devAuthAlgId;
    CodUint32 totalSpace;
    CodUint32 freeSpace;
    CodUint32 maxECCBufferSize;
    CodUint32 maxBufferSize;
    CodUint8 reserved[64];
} OxiUKeyDevInfo;

typedef struct StOxiUKeyCipherParam {
    CodUint8 IV[32];
    CodUint32 IVLen;
    CodUint32 paddingType;
    CodUint32 feedBitLen;
} OxiUKeyCipherParam;
#pragma pack(pop)

typedef OxiECCrefPublicKey OxiUKeyECCPublickeyBlob;

typedef enum EnUKeyRolePermission {
    UKEY_ROLE_DBA = 0,
    UKEY_ROLE_SECURITY_ADMIN = 1,
    UKEY_ROLE_AUDIT_ADMIN = 2,
} UKeyRolePermission;

/* The labels written to a key for the roles: "dba", "security_admin", "audit_admin". */
OXI_EXPORT extern const CodChar* const gUKeyRole[OXI_UKEY_ROLE_COUNT];

/*
 * Shows prompt and writes the typed answer, NUL-terminated, into answer (OXI_UKEY_ANSWER_SIZE
 * bytes, zeroed before the call); 0 on success.
 */
typedef CodResult (*OxiUkeyConsoleCallback)(const CodChar* prompt, CodChar* answer);

/* Loads the SKF library once into gUKeySet; -1 with the load error when it cannot be had. */
OXI_EXPORT CodResult oxiLibUKeyInit(void);
/* When loaded: closes the library (a failure is dropped) and forgets every function. */
OXI_EXPORT void oxiLibUKeyClose(void);

/*
 * Opens the one present key whose label is name (letters in any case), its application with
 * the user PIN checked, and its container. A failure leaves what was opened in the handle for
 * oxiUKeyClose.
 */
OXI_EXPORT CodResult oxiUKeyOpen(OxiUKeyHandle* handle, const CodChar* name, const CodChar* userPin);
/* SM3 of data on the key, then the key's SM2 signature of that 32-byte digest. */
OXI_EXPORT CodResult oxiUKeyECCExternalSign(OxiUKeyHandle* handle, const CodUint8* data, CodUint32 len,
                                            OxiECCSignature* signature);
/* Closes container, application and device; every handle is cleared; -1 when any step failed. */
OXI_EXPORT CodResult oxiUKeyClose(OxiUKeyHandle* handle);
OXI_EXPORT CodResult oxiUkeyGetDevInfo(CodPointer device, OxiUKeyDevInfo* info);
/*
 * Provisions the one plugged-in key for a role: label, application and container (created when
 * missing, asking for the PINs through callback), a working SM2 signing pair (made when the key
 * has none; on request when it has one, which sets newCert), and its public key.
 */
OXI_EXPORT CodResult oxiUKeyGetPublicKey(CodUint8 rolePermission, CodBool* newCert, OxiECCrefPublicKey* publicKey,
                                         OxiUkeyConsoleCallback callback);
/* Accepts a callback and keeps nothing. */
OXI_EXPORT void oxiUKeySetCallback(CodPointer callback);

COD_EXTERN_C_END

#endif /* OXI_UKEY_H */
