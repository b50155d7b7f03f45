/*
 * A stand-in for the four database server functions the external module client finds in its
 * host process. Built as a shared library linked into the client's tests; the tests steer it.
 */
#include <stdatomic.h>
#include <string.h>

#include "error/oxi_error_base.h"
#include "cs/oxi_protocol.h"
#include "variant/var_variant.h"

static atomic_int gCancel;
static atomic_int gCancelChecks;
static atomic_int gReleases;
static void* gLastDataset;
static void* gLastCursor;
static atomic_int gNoRoom;

#define FAKE_CANCEL_CODE 1013

/* ---- steering, for the tests ---- */

void fakeQxtHostReset(void)
{
    atomic_store(&gCancel, 0);
    atomic_store(&gCancelChecks, 0);
    atomic_store(&gReleases, 0);
    atomic_store(&gNoRoom, 0);
    gLastDataset = NULL;
    gLastCursor = NULL;
}

void fakeQxtHostSetCancel(int cancel)
{
    atomic_store(&gCancel, cancel);
}

int fakeQxtHostCancelChecks(void)
{
    return atomic_load(&gCancelChecks);
}

int fakeQxtHostReleases(void** dataset, void** cursor)
{
    *dataset = gLastDataset;
    *cursor = gLastCursor;
    return atomic_load(&gReleases);
}

void fakeQxtHostSetNoRoom(int noRoom)
{
    atomic_store(&gNoRoom, noRoom);
}

/* ---- the server's functions ---- */

int oxkVerifyCancel(void* handler)
{
    (void)handler;
    atomic_fetch_add(&gCancelChecks, 1);
    if (atomic_load(&gCancel)) {
        COD_RAISE(FAKE_CANCEL_CODE, "%s", "user requested cancel of current operation");
        return 1;
    }
    return 0;
}

void datasetRelease(void* dataset, void* cursor, void* handler)
{
    (void)handler;
    gLastDataset = dataset;
    gLastCursor = cursor;
    atomic_fetch_add(&gReleases, 1);
}

/* The typed value's 20-byte area as one row value: the real server appends its own encoding. */
static int fakeSend(CsPacket* packet, void* value)
{
    Variant* v = (Variant*)value;
    CodBytes bytes = {v->vArea, (CodUint32)sizeof(v->vArea), 0};
    if (atomic_load(&gNoRoom)) {
        return 0;
    }
    return oxiRowPutBytes(packet, &bytes) ? 1 : 0;
}

int qlkSendNumber(CsPacket* packet, void* value)
{
    return fakeSend(packet, value);
}

int qlkSendRowId(CsPacket* packet, void* value)
{
    return fakeSend(packet, value);
}
