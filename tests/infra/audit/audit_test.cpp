// The audit hook: what reaches the server's callbacks, and when nothing does.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "audit/oxi_audit.h"

namespace {

// Collects what the callbacks see; work is the answer that isWork gives back to the hook.
struct Seen {
    std::vector<std::string> events;  // "action|code|object|sql"
    int mapped = 0;
    bool work = true;
};
// One copy per thread. If the hook fired on a thread that never registered, record would compare
// the handler with that thread's own copy and fail.
thread_local Seen gSeen;

CodUint32 actMap(OxiAuditAct action)
{
    gSeen.mapped++;
    // The added 1000 tells a mapped action from a raw one: 1101 in the expected events is action
    // 101.
    return static_cast<CodUint32>(action) + 1000;
}

void record(CodPointer handler, CodUint32 action, CodPointer ctxp)
{
    EXPECT_EQ(handler, &gSeen);
    auto* ctx = static_cast<OxiAuditEncryptCtx*>(ctxp);
    gSeen.events.push_back(std::to_string(action) + "|" + std::to_string(ctx->errCode) + "|" +
                           std::string(ctx->objNameText.str, ctx->objNameText.len) + "|" +
                           std::string(ctx->sqlText.str, ctx->sqlText.len));
}

CodBool isWork(CodPointer)
{
    return gSeen.work ? COD_TRUE : COD_FALSE;
}

OxiAuditCbSet gCallbacks = {record, actMap, isWork};

TEST(AuditTest, RegisteredThreadReportsEachEvent)
{
    // The copy outlives a test on the same thread, so each test that counts events starts from a
    // fresh one.
    gSeen = Seen{};
    oxiInitAuditThreadCtx(&gSeen, &gCallbacks);
    oxiAuditEncrypt(OXI_UNIFIED_AUD_ACT_LINK_ENCRYPT, 0, "LINK_ENCRYPT", "SSL", nullptr);
    oxiAuditEncrypt(OXI_UNIFIED_AUD_ACT_BASE_ENCRYPT, 2143, "BASE_DECRYPT", "SM3", "select 1");
    EXPECT_EQ(gSeen.events, (std::vector<std::string>{
                                "1101|0|(TYPE=(LINK_ENCRYPT));(ALGORITHM=(SSL))|",
                                "1100|2143|(TYPE=(BASE_DECRYPT));(ALGORITHM=(SM3))|select 1",
                            }));

    // Switched off: nothing, and the action is not even mapped.
    gSeen.events.clear();
    gSeen.mapped = 0;
    gSeen.work = false;
    oxiAuditEncrypt(OXI_UNIFIED_AUD_ACT_BASE_ENCRYPT, 0, "BASE_ENCRYPT", "AES", nullptr);
    EXPECT_TRUE(gSeen.events.empty());
    EXPECT_EQ(gSeen.mapped, 0);
    // Registration lasts beyond the test, so it is undone here for whatever runs next on this
    // thread.
    oxiInitAuditThreadCtx(nullptr, nullptr);
}

TEST(AuditTest, OtherThreadsReportNothing)
{
    gSeen = Seen{};
    oxiInitAuditThreadCtx(&gSeen, &gCallbacks);
    std::thread([] { oxiAuditEncrypt(OXI_UNIFIED_AUD_ACT_BASE_ENCRYPT, 0, "BASE_ENCRYPT", "AES", nullptr); }).join();
    EXPECT_TRUE(gSeen.events.empty());
    oxiInitAuditThreadCtx(nullptr, nullptr);
    // After the null registration this thread must be silent too, like one that never registered.
    oxiAuditEncrypt(OXI_UNIFIED_AUD_ACT_BASE_ENCRYPT, 0, "BASE_ENCRYPT", "AES", nullptr);
    EXPECT_TRUE(gSeen.events.empty());
}

TEST(AuditTest, ObjectNameIsCutToItsBuffer)
{
    CodChar buf[OXI_AUDIT_OBJ_NAME_SIZE];
    OxiAuditEncryptCtx ctx;
    // 34 characters come before the algorithm name, so 221 of the 400 letters fit into 255 and the
    // closing brackets are lost.
    std::string longName(400, 'A');
    oxiGenAuditEncryptCtx(buf, 7, "BASE_ENCRYPT", longName.c_str(), nullptr, &ctx);
    EXPECT_EQ(ctx.objNameText.len, 255u);
    EXPECT_EQ(std::string(ctx.objNameText.str, 30), "(TYPE=(BASE_ENCRYPT));(ALGORIT");
    EXPECT_EQ(ctx.sqlText.len, 0u);
    EXPECT_EQ(ctx.errCode, 7u);
}

}  // namespace
