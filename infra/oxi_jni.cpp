/*
 * oxi_jni.cpp
 *    Binding the Java bridge.
 */
#include "oxi_jni.h"

#include <iterator>

#include "error/oxi_error_base.h"
#include "utils/oxi_lib_syms_internal.h"

namespace {

// Turns each listed name into its field's offset and its symbol string, so the record and the
// lookup table come from one list and stay in step.
#define OXI_JNI_ROW(name) {offsetof(ExsJavaCbSet, name), #name},
constexpr OxiSymRow kJniRows[] = {OXI_JNI_SYMS(OXI_JNI_ROW)};
static_assert(std::size(kJniRows) == 36, "36 entry points");

}  // namespace

CodResult oxiJNIGetSyms(CodPointer handle, CodPointer extJavaCbSet)
{
    if (oxiResolveSyms(handle, extJavaCbSet, kJniRows) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}
