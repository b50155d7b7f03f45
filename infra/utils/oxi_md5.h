/*
 * oxi_md5.h
 *    MD5 digests of texts through the security engine.
 */
#ifndef OXI_MD5_H
#define OXI_MD5_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define COD_MD5_SIZE 16

/*
 * The 16-byte MD5 of the text's bytes into md5Value; with strTerminate a zero byte is digested
 * after them, as for a NUL-terminated string. -1 when the engine fails (nothing recorded here).
 */
OXI_EXPORT CodResult codGetMd5FromText(const CodText* text, CodUint8* md5Value, CodBool strTerminate);
/* The same for a NUL-terminated string. */
OXI_EXPORT CodResult codGetMd5FromString(const CodChar* src, CodUint8* md5Value, CodBool strTerminate);

COD_EXTERN_C_END

#endif /* OXI_MD5_H */
