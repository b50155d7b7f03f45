// A load record with its memory and default settings, and a control text parsed into it.
#ifndef TESTS_TOOLS_ZORLDR_LOAD_RECORD_FIXTURE_H
#define TESTS_TOOLS_ZORLDR_LOAD_RECORD_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "ldr_load.h"

namespace ldrtest {

class LoadRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        codCleanError();
        ASSERT_EQ(zorLdrInitMemCtx(&loader_), 0);
        ldrSetDefaultParams(&params());
    }
    void TearDown() override
    {
        ldrOnExitProc(&loader_.exitCtx, 0);
        codCleanError();
    }
    // A fresh load record, as the next run would have it.
    void reset()
    {
        TearDown();
        std::destroy_at(&loader_);
        std::construct_at(&loader_);
        SetUp();
    }
    LdrParams& params() { return loader_.ldrCtx.params; }
    CodResult prepare(const std::string& text)
    {
        text_ = text;
        params().ctrlText = CodText{text_.data(), static_cast<CodUint32>(text_.size()), 0};
        codCleanError();
        return ldrPrepareControl(&loader_, UTF8);
    }
    LoadTableDef* table() { return static_cast<LoadTableDef*>(objArrayGet(loader_.ldrCtx.context->tableDefs, 0)); }
    MemAllocator* ma() { return &loader_.memCtx.memAlloc; }
    static std::string error() { return "ZOR-" + std::to_string(codGetErrorCode()) + " " + codGetLastErrorMsg(); }
    const LdrLoadAttr& attr() { return loader_.execCtx.attr; }

    ZorLdr loader_{};
    std::string text_;
};

}  // namespace ldrtest

#endif
