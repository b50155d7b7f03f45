// The test host itself: its LOB store serves in-row records and kept LOBs and counts its calls.
#include <gtest/gtest.h>

#include <string>

#include "infra/error_fixture.h"
#include "support/var_test_host.h"
#include "variant/var_defs.h"

namespace {

// Exercises the callbacks that the host supplies to the conversion code: LOB storage, JSON
// parsing, large blocks and memory contexts. Calls go through the callback set in the host's
// environment, as they would from a conversion, and the results are read back through the
// callbacks or the host's own helpers. The host counts callback calls, failed ones included, so
// the totals at the end of a test depend on the calls made before them.
class VarTestHostTest : public CleanErrorTest {
protected:
    vartest::VarTestHost host;
};

TEST_F(VarTestHostTest, LobStore)
{
    VarCallbackSet* cb = host.env()->callbackSet;
    CodPointer h = host.env()->oxlHandler;
    Variant inRow = host.inRowLob(DTYPE_CLOB, "hello");
    // The in-row record is a head of 12 bytes followed by the 5 data bytes.
    EXPECT_EQ(inRow.vLob.size, 17u);
    CodUint64 size = 0;
    ASSERT_EQ(cb->lobGetSize(h, &inRow.vLob, &size), 0);
    EXPECT_EQ(size, 5u);
    char buf[8] = {};
    // The amount is both request and answer: 8 bytes are asked for from offset 1, and the 4 that
    // remain of 5 come back.
    CodUint64 amount = 8;
    ASSERT_EQ(cb->lobRead(h, &inRow.vLob, 1, &amount, buf), 0);
    EXPECT_EQ(amount, 4u);
    EXPECT_EQ(std::string(buf, 4), "ello");

    // A temporary LOB: created in the caller's 40 bytes, then appended to.
    CodUint8 area[VAR_LOB_TEMP_SIZE];
    VarLob temp = {area, VAR_LOB_TEMP_SIZE, nullptr};
    ASSERT_EQ(cb->lobCreateTemp(h, &temp), 0);
    VarLobHead head;
    // The head is copied out because a plain byte array need not be aligned for it.
    memcpy(&head, area, VAR_LOB_HEAD_SIZE);
    EXPECT_NE(head.lobId, 0u);
    EXPECT_EQ(head.isInRow, 0);
    EXPECT_EQ(head.varLobType, LOB_TEMP_COUPON);
    char part[] = "abc";
    Variant piece{};
    piece.type = DTYPE_VARCHAR;
    vartest::setText(&piece, part, 3);
    ASSERT_EQ(cb->lobAppend(h, &piece, &temp), 0);
    ASSERT_EQ(cb->lobAppend(h, &piece, &temp), 0);
    EXPECT_EQ(host.lobBytes(temp), "abcabc");
    EXPECT_EQ(cb->lobAppend(h, &piece, &inRow.vLob), -1);  // in-row records are not appended to
    codCleanError();

    Variant kept = host.keptLob(DTYPE_BLOB, "xyz");
    EXPECT_EQ(host.lobBytes(kept.vLob), "xyz");
    EXPECT_EQ(host.calls().lobCreateTemp, 1);
    // Two appends succeeded and one was refused. The counts also show that keptLob and lobBytes do
    // not go through the counted callbacks.
    EXPECT_EQ(host.calls().lobAppend, 3);
    EXPECT_EQ(host.calls().lobGetSize, 1);
    EXPECT_EQ(host.calls().lobRead, 1);
}

TEST_F(VarTestHostTest, JsonBlocksAndContexts)
{
    VarCallbackSet* cb = host.env()->callbackSet;
    ZoronParseInputContext in = {nullptr, COD_FALSE};
    char json[] = "{}";
    CodText text = {json, 2, 0};
    Variant out{};
    ASSERT_EQ(cb->parseJsonFromText(&in, &text, &out), 0);
    EXPECT_EQ(out.type, DTYPE_JSON);
    // The expected string is built with an explicit length because it contains zero bytes, which
    // would otherwise end it early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.vLob.data), out.vLob.size),
              std::string("\x01\x02\x00\x00\x00\x00\x00", 7));
    char bad[] = "{]";
    CodText badText = {bad, 2, 0};
    EXPECT_EQ(cb->parseJsonFromText(&in, &badText, &out), -1);
    expectError(ERR_CMM_ZORON_JSON_SYNTAX_ERROR, "JSON syntax error at line 1 column 2: key must be a string");
    char ext[] = "{\"$numberInt\":\"7\"}";
    // The size of the array includes the terminating zero, which is not part of the text.
    CodText extText = {ext, static_cast<CodUint32>(sizeof(ext) - 1), 0};
    in.extended = COD_TRUE;
    ASSERT_EQ(cb->parseJsonFromText(&in, &extText, &out), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.vLob.data), out.vLob.size),
              std::string("\x09\x07\x00\x00\x00", 5));
    // Replaces the host's parser for later calls. The calls are still counted, so the total below
    // is 4: a good text, a bad one, an extended one and this one.
    host.setJsonParser([](ZoronParseInputContext*, const CodText*, Variant* v) -> CodResult {
        v->type = DTYPE_JSON;
        return 0;
    });
    ASSERT_EQ(cb->parseJsonFromText(&in, &text, &out), 0);
    EXPECT_EQ(out.type, DTYPE_JSON);
    EXPECT_EQ(host.calls().parseJsonFromText, 4);

    CodChar* block = nullptr;
    ASSERT_EQ(cb->allocLargeBlock(host.env()->oxlHandler, &block), 0);
    // Touches the last byte to show that the block has its full size.
    block[vartest::VarTestHost::kLargeBlockSize - 1] = 1;
    cb->releaseLargeBlock(host.env()->oxlHandler, block);
    MexContext* ctx = nullptr;
    ASSERT_EQ(cb->createMexContext(host.env()->oxlHandler, &ctx), 0);
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(host.liveContexts(), 1u);
    // The context is destroyed directly and not through the callback set, yet the host must still
    // see it go.
    mexContextDestroy(ctx);
    EXPECT_EQ(host.liveContexts(), 0u);
    EXPECT_EQ(host.calls().destroyMexContext, 1);
}

}  // namespace
