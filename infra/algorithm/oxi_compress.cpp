/*
 * oxi_compress.cpp
 *    Binding the compression libraries.
 */
#include "algorithm/oxi_compress.h"

#include <initializer_list>

#include "error/oxi_error_base.h"
#include "oxi_inc.h"
#include "utils/oxi_lib_syms_internal.h"

CompressLibCbSet compressLibCbSet;

namespace {

#define ZSTD_ROW(name) {offsetof(ZstdCbSet, name), #name},
#define LZ4_ROW(name) {offsetof(Lz4CbSet, name), #name},
#define ZLIB_ROW(name) {offsetof(ZlibCbSet, name), #name},
#define BITSHUFFLE_ROW(name) {offsetof(BitshuffleCbSet, name), #name},
constexpr OxiSymRow kZstd[] = {OXI_ZSTD_SYMS(ZSTD_ROW)};
constexpr OxiSymRow kLz4[] = {OXI_LZ4_SYMS(LZ4_ROW)};
constexpr OxiSymRow kZlib[] = {OXI_ZLIB_SYMS(ZLIB_ROW)};
constexpr OxiSymRow kBitshuffle[] = {OXI_BITSHUFFLE_SYMS(BITSHUFFLE_ROW)};

void openOptional(CodUint32 id, CodPointer table, CodBool* loaded)
{
    *loaded = oxiOpenExtLib(id, table) == 0;
    if (!*loaded) {
        codCleanCurError();
    }
}

}  // namespace

CodResult oxiLibZSTDGetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kZstd);
}

CodResult oxiLibLZ4GetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kLz4);
}

CodResult oxiLibZLIBGetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kZlib);
}

CodResult oxiLibBitShuffleGetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kBitshuffle);
}

void oxiInitCprsLib(void)
{
    CompressLibCbSet* set = &compressLibCbSet;
    openOptional(EXT_LIB_ZSTD, &set->zstdCbSet, &set->zstdLoad);
    openOptional(EXT_LIB_LZ4, &set->lz4CbSet, &set->Lz4Load);
    openOptional(EXT_LIB_ZLIB, &set->zlibCbSet, &set->zlibLoad);
    openOptional(EXT_LIB_BitShuffle, &set->bitshuffleCbSet, &set->bitshuffleLoad);
}

void oxiReleaseCprsLib(void)
{
    for (CodUint32 id : {EXT_LIB_ZSTD, EXT_LIB_LZ4, EXT_LIB_ZLIB, EXT_LIB_BitShuffle}) {
        if (oxiCloseExtLib(id) != 0) {
            codCleanCurError();
        }
    }
    compressLibCbSet = CompressLibCbSet{};
}
