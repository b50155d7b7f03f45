/*
 * oxi_jni.h
 *    The Java bridge's entry points (row 0 of the run-time library table), opened only when the
 *    server asks for it.
 */
#ifndef OXI_JNI_H
#define OXI_JNI_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Binding order; each entry point has the name of its field. */
#define OXI_JNI_SYMS(X)                                                                                \
    X(exjExceptionOccurred) X(exjExceptionClear) X(exjGetStaticMethodID) X(exjGetMethodID)             \
    X(exjDeleteLocalRef) X(exjNewGlobalRef) X(exjDeleteGlobalRef) X(exjNewWeakGlobalRef)               \
    X(exjDeleteWeakGlobalRef) X(exjFindClass) X(exjGetObjectClass) X(exjCallStaticVoidMethodA)         \
    X(exjCallStaticBooleanMethodA) X(exjCallStaticByteMethodA) X(exjCallStaticCharMethodA)             \
    X(exjCallStaticShortMethodA) X(exjCallStaticIntMethodA) X(exjCallStaticLongMethodA)                \
    X(exjCallStaticFloatMethodA) X(exjCallStaticDoubleMethodA) X(exjCallStaticObjectMethodA)           \
    X(exjCallStaticObjectMethodV) X(exjCallObjectMethod) X(exjCallObjectMethodV) X(exjCallVoidMethodV) \
    X(exjCallIntMethodV) X(exjNewString) X(exjNewStringUTF) X(exjGetStringUTFChars)                    \
    X(exjReleaseStringUTFChars) X(exjJNI_CreateJavaVM) X(exjDestroyJavaVM) X(exjAttachCurrentThread)   \
    X(exjDetachCurrentThread) X(exjGetEnv) X(exjAttachCurrentThreadAsDaemon)

#define OXI_JNI_SLOT(name) CodPointer name;

/* 36 entry points. */
typedef struct StExsJavaCbSet {
    OXI_JNI_SYMS(OXI_JNI_SLOT)
} ExsJavaCbSet;

/* The bridge's symbol loader: stops at the first missing entry point (error 511). */
OXI_EXPORT CodResult oxiJNIGetSyms(CodPointer handle, CodPointer extJavaCbSet);

COD_EXTERN_C_END

#endif /* OXI_JNI_H */
