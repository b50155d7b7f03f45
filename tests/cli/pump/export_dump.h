// A pump with an export context writing its dump into a temporary folder, set up as the export
// driver leaves it before a mode runs: the header reserved with its first magic number, the file
// open. The tests write through the context and read the file back.
#ifndef TESTS_CLI_PUMP_EXPORT_DUMP_H
#define TESTS_CLI_PUMP_EXPORT_DUMP_H

#include <gtest/gtest.h>

#include <string>

#include "infra/temp_dir.h"
#include "pump/export/exp_context_internal.h"

class ExportDump {
public:
    void open(QacEnv* env)
    {
        ASSERT_EQ(qacAllocPump(env, &handle), 0);
        pump = static_cast<QacPump*>(handle);
        path = dir / "t.dmp";
        ASSERT_EQ(qacSetPumpParam(handle, QAC_EXP_FILE, path.data(), static_cast<QacInt32>(path.size()), COD_TRUE), 0);
        ASSERT_EQ(createExportContext(pump), 0) << codGetLastErrorMsg();
        ctx = pump->expContext;
        ctx->summary.magicNumber = DUMP_MAGIC_NUMBER;
        ASSERT_EQ(expWriteBytes(&ctx->stream, ctx->summary.block, DUMP_HEADER_SIZE), 0);
        ASSERT_EQ(expOpenStream(&ctx->stream, path.c_str()), 0);
    }
    void release() { EXPECT_EQ(qacFreePump(handle), 0); }
    // The file as written so far (the buffer written out, the header's tail still 0).
    std::string closed()
    {
        EXPECT_EQ(expCloseStream(&ctx->stream), 0);
        return readAll(path);
    }
    // The file of a finished export.
    std::string finished()
    {
        EXPECT_EQ(expFinishFile(ctx), 0) << codGetLastErrorMsg();
        return closed();
    }

    TempDir dir;
    std::string path;
    QacHandle handle = nullptr;
    QacPump* pump = nullptr;
    ExpContext* ctx = nullptr;
};

#endif  // TESTS_CLI_PUMP_EXPORT_DUMP_H
