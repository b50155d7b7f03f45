/*
 * oxi_dl.cpp
 *    Opening libraries at run time.
 */
#include "utils/oxi_dl.h"

#include <dlfcn.h>

#include "error/oxi_error_base.h"

namespace {

const char* loaderMessage()
{
    const char* msg = dlerror();
    return msg != nullptr ? msg : "";
}

}  // namespace

CodResult codDynamicLibOpen(const CodChar* filename, CodPointer* handle)
{
    if (*handle != nullptr) {
        return 0;
    }
    // Bound lazily, a library built against other versions of its dependencies would end the
    // process with "symbol lookup error" at its first call; bound now, it fails here and the
    // caller goes on to the next name or without the library.
    void* lib = dlopen(filename, RTLD_NOW);
    if (lib == nullptr) {
        COD_RAISE(ERR_CMM_LOAD_LIB_FAILED, "failed to load dynamic library %s, %s", filename, loaderMessage());
        return -1;
    }
    *handle = lib;
    return 0;
}

CodResult codDynamicLibClose(CodPointer* handle)
{
    if (handle == nullptr || *handle == nullptr) {
        return 0;
    }
    if (dlclose(*handle) != 0) {
        COD_RAISE(ERR_CMM_CLOSE_LIB_FAILED, "failed to close dynamic library %s", loaderMessage());
        return -1;
    }
    *handle = nullptr;
    return 0;
}

CodResult codDynamicLibGetSym(CodPointer handle, const CodChar* symbol, CodPointer* out)
{
    // A symbol may legitimately be null: only the loader's error says that it is missing.
    dlerror();
    void* addr = dlsym(handle, symbol);
    const char* err = dlerror();
    if (err != nullptr) {
        COD_RAISE(ERR_CMM_GET_SYMS_FAILED, "failed to get symbol %s, %s", symbol, err);
        return -1;
    }
    *out = addr;
    return 0;
}

CodPointer codDynamicLibTryGetSym(CodPointer handle, const CodChar* symbol)
{
    return dlsym(handle, symbol);
}
