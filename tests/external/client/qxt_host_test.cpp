// What the client takes from its host: the four functions found in the process, and the
// profile callbacks with their defaults when the server leaves some out.
#include <gtest/gtest.h>

#include "error/oxi_error_base.h"
#include "qxt_host_internal.h"
#include "qxt_test_host.h"

namespace {

// The tests check that the client's wrappers reach the host's functions with the right arguments.
// XactState plays the server object behind hInstance: the callbacks below write and read it, so
// its fields show whether a call got through. The process-wide functions are faked by the test
// host, whose shared state is reset before and after use.
struct XactState {
    CodUint32 xid = 0;
    CodBool flag = COD_FALSE;
    CodUint32 lastSid = 0;
};

void setXid(CodPointer h, CodUint32 sid, CodUint32 xid)
{
    static_cast<XactState*>(h)->xid = xid;
    static_cast<XactState*>(h)->lastSid = sid;
}
CodUint32 getXid(CodPointer h, CodUint32)
{
    return static_cast<XactState*>(h)->xid;
}
void setXact(CodPointer h, CodUint32, CodBool flag)
{
    static_cast<XactState*>(h)->flag = flag;
}
CodBool getXact(CodPointer h, CodUint32)
{
    return static_cast<XactState*>(h)->flag;
}

TEST(QxtHost, MissingProfileCallbacksReadAsDefaults)
{
    XactState state;
    QxtProfile none{};
    none.hInstance = &state;
    EXPECT_EQ(qxtProfileGetXid(&none, 3), 0xFFFFFFFFu);
    EXPECT_TRUE(qxtProfileGetXact(&none, 3));
    // With no callback installed the setters drop their values, so the state must keep its initial
    // ones.
    qxtProfileSetXid(&none, 3, 42);
    qxtProfileSetXact(&none, 3, COD_TRUE);
    EXPECT_EQ(state.xid, 0u);
    EXPECT_FALSE(state.flag);

    QxtProfile all = none;
    all.dblinkSetXid = setXid;
    all.dblinkGetXid = getXid;
    all.dblinkSetXact = setXact;
    all.dblinkGetXact = getXact;
    qxtProfileSetXid(&all, 7, 42);
    qxtProfileSetXact(&all, 7, COD_FALSE);
    EXPECT_EQ(qxtProfileGetXid(&all, 7), 42u);
    EXPECT_EQ(state.lastSid, 7u);
    // False can only come from the callback here, because the default answer is true.
    EXPECT_FALSE(qxtProfileGetXact(&all, 7));
}

TEST(QxtHost, FunctionsAreFoundInTheProcess)
{
    const QxtHost* host = qxtLoadHost();
    ASSERT_NE(host->verifyCancel, nullptr);
    ASSERT_NE(host->datasetRelease, nullptr);
    ASSERT_NE(host->sendNumber, nullptr);
    ASSERT_NE(host->sendRowId, nullptr);

    fakeQxtHostReset();
    int handler = 0;
    EXPECT_EQ(qxtHostVerifyCancel(&handler), 0);
    fakeQxtHostSetCancel(1);
    EXPECT_NE(qxtHostVerifyCancel(&handler), 0);
    EXPECT_EQ(codGetErrorCode(), 1013u);
    codCleanError();

    int dataset = 0, cursor = 0;
    qxtHostDatasetRelease(&dataset, &cursor, &handler);
    void* gotDataset = nullptr;
    void* gotCursor = nullptr;
    EXPECT_EQ(fakeQxtHostReleases(&gotDataset, &gotCursor), 1);
    EXPECT_EQ(gotDataset, &dataset);
    EXPECT_EQ(gotCursor, &cursor);

    alignas(8) CodChar buf[64];
    CsPacket packet;
    csInitPacket(&packet, buf, sizeof(buf), COD_FALSE);
    Variant value;
    memset(&value, 0, sizeof(value));
    value.vArea[0] = 7;
    // These two functions return 1 for success and 0 for no room, unlike the client's own 0 and
    // -1.
    EXPECT_EQ(qxtHostSendNumber(&packet, &value), 1);
    EXPECT_EQ(qxtHostSendRowId(&packet, &value), 1);
    // Each value takes one length byte and 20 bytes of data, 21 in all, so two of them behind the
    // 8-byte head end at 50. A value that finds no room must leave the offset there.
    EXPECT_EQ(packet.offset, 8u + 21 + 21);
    EXPECT_EQ(buf[8], 20);
    EXPECT_EQ(buf[9], 7);
    fakeQxtHostSetNoRoom(1);
    EXPECT_EQ(qxtHostSendNumber(&packet, &value), 0);
    EXPECT_EQ(packet.offset, 50u);
    fakeQxtHostReset();
}

}  // namespace
