// The import's parameter checks, made on the handle alone before any connection: each refused
// combination gets its code and the parameter names in the order the checks run.
#include <string>
#include <vector>

#include "cli/pump/pump_fixture.h"
#include "error/oxi_qac_errors.h"
#include "infra/temp_dir.h"
#include "pump/import/imp_context_internal.h"
#include "pump/import/imp_driver_internal.h"

namespace {

// Checks how the import judges its parameters and sets up its context, working on a pump handle
// alone. Tests store values through text() and integer(), then call impCheckParams, which accepts
// the combination or raises an error naming the parameters. adjustImpParams is a separate step
// after the check that fills in what one parameter implies for another. createImportContext takes
// the file name from the same handle and hangs the context on the pump, where destroyImportContext
// clears it.
class ImpDriverTest : public PumpParamTest {
protected:
    void text(QacPumpParam id, const std::string& v) { ASSERT_EQ(setText(id, v), 0); }
    void integer(QacPumpParam id, CodInt32 v) { ASSERT_EQ(setInt(id, v), 0); }
};

struct Setting {
    QacPumpParam id;
    const char* text;  // null: an integer
    CodInt32 value;
};

TEST_F(ImpDriverTest, ContradictingParametersAreRefusedInOrder)
{
    // FULL together with TABLES or FROMUSER gives 8032, whereas TOUSER without FROMUSER gives 8025
    // with or without FULL. IGNORE is set to 0 explicitly in the last case, which is what
    // contradicts TRUNCATE.
    struct Case {
        std::vector<Setting> settings;
        CodUint32 code;
        const char* message;
    } cases[] = {
        {{{QAC_IMP_FULL, nullptr, 1}}, 8025, "invalid value of parameter FILE"},
        {{{QAC_IMP_FILE, "a.dmp", 0}, {QAC_IMP_FULL, nullptr, 1}, {QAC_IMP_TABLES, "T", 0}}, 8032,
         "conflicting modes specified"},
        {{{QAC_IMP_FILE, "a.dmp", 0}, {QAC_IMP_FULL, nullptr, 1}, {QAC_IMP_FROMUSER, "A", 0}, {QAC_IMP_TOUSER, "B", 0}},
         8032, "conflicting modes specified"},
        {{{QAC_IMP_FILE, "a.dmp", 0}, {QAC_IMP_FULL, nullptr, 1}, {QAC_IMP_TOUSER, "B", 0}}, 8025,
         "invalid value of parameter FROMUSER/TOUSER"},
        {{{QAC_IMP_FILE, "a.dmp", 0}, {QAC_IMP_TOUSER, "B", 0}}, 8025, "invalid value of parameter FROMUSER/TOUSER"},
        {{{QAC_IMP_FILE, "a.dmp", 0}, {QAC_IMP_DATA_ONLY, nullptr, 1}}, 8025,
         "invalid value of parameter ROWS/DATA_ONLY"},
        {{{QAC_IMP_FILE, "a.dmp", 0}, {QAC_IMP_ROWS, nullptr, 1}, {QAC_IMP_IGNORE, nullptr, 0},
          {QAC_IMP_TRUNCATE, nullptr, 1}},
         8025, "invalid value of parameter IGNORE/TRUNCATE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts from a fresh fixture, so that settings of the previous one do not carry
        // over. Tearing down first keeps the calls paired with the SetUp before the test and the
        // TearDown after it.
        TearDown();
        SetUp();
        for (const Setting& s : c.settings) {
            if (s.text != nullptr) {
                text(s.id, s.text);
            } else {
                integer(s.id, s.value);
            }
        }
        EXPECT_EQ(impCheckParams(pump()), -1);
        expectError(static_cast<CodError>(c.code), c.message);
    }
}

TEST_F(ImpDriverTest, AcceptedCombinationsAndTruncateImpliesIgnore)
{
    text(QAC_IMP_FILE, "a.dmp");
    text(QAC_IMP_FROMUSER, "A,B");
    text(QAC_IMP_TOUSER, "C,D");
    integer(QAC_IMP_ROWS, 1);
    integer(QAC_IMP_DATA_ONLY, 1);
    integer(QAC_IMP_TRUNCATE, 1);
    ASSERT_EQ(impCheckParams(pump()), 0) << codGetLastErrorMsg();
    // IGNORE was never set, and TRUNCATE passes although it reads 0 here; the check itself leaves
    // the value alone, and only the adjustment raises it to 1.
    EXPECT_EQ(pumpParamInt(pump(), QAC_IMP_IGNORE), 0);
    adjustImpParams(pump());
    EXPECT_EQ(pumpParamInt(pump(), QAC_IMP_IGNORE), 1);
}

// The context holds its buffers before the first record is read: the binding buffer of 2 MiB and
// room for 1024 batch errors of 268 bytes. A file that cannot be opened fails the creation.
TEST_F(ImpDriverTest, ContextStartsWithItsBuffersOpenOnTheFile)
{
    TempDir dir;
    // A single byte is no dump header, yet the creation succeeds: it opens the file without
    // judging its content.
    text(QAC_IMP_FILE, dir.write("a.dmp", "x"));
    ASSERT_EQ(createImportContext(pump()), 0) << codGetLastErrorMsg();
    auto* ctx = static_cast<ImpContext*>(pump()->impContext);
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(ctx->bindBuf, nullptr);
    EXPECT_EQ(ctx->bindBufSize, 2097152u);
    EXPECT_NE(ctx->insertErr, nullptr);
    EXPECT_EQ(sizeof(QacBatchError), 268u);
    EXPECT_NE(ctx->stream.hFile, -1);
    EXPECT_EQ(ctx->stream.bufSize, 4194304u);
    // ctx was taken from the pump's pointer, which is null after this call, so it must not be used
    // any further.
    destroyImportContext(pump());
    EXPECT_EQ(pump()->impContext, nullptr);

    text(QAC_IMP_FILE, (dir / "missing.dmp"));
    EXPECT_EQ(createImportContext(pump()), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
    // Destroying is allowed after a failed creation too, and leaves the pump without a context.
    destroyImportContext(pump());
    EXPECT_EQ(pump()->impContext, nullptr);
}

}  // namespace
