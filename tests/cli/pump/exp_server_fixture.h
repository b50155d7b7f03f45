// An export context on a connection to zortestd logged in as DEMO, the pump's four statements
// opened on it, for tests that drive the dictionary writers directly. clean() runs before each
// test and after it, while the connection is still there.
#ifndef TESTS_CLI_PUMP_EXP_SERVER_FIXTURE_H
#define TESTS_CLI_PUMP_EXP_SERVER_FIXTURE_H

#include "cli/exec/exec_fixture.h"
#include "cli/pump/export_dump.h"
#include "cli/pump/pump_server.h"

class ExpServerTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        login(pumpServer());
        dump_.open(env_);
        ctx_ = dump_.ctx;
        pump_ = dump_.pump;
        pump_->hConn = conn_;
        pump_->hStmt1 = newStmt();
        pump_->hStmt2 = newStmt();
        pump_->hStmt3 = newStmt();
        pump_->hStmt4 = newStmt();
        clean();
    }
    void TearDown() override
    {
        if (pump_ != nullptr) {  // none when the set-up stopped early
            clean();
            pump_->hConn = nullptr;
            pump_->hStmt1 = nullptr;
            pump_->hStmt2 = nullptr;
            pump_->hStmt3 = nullptr;
            pump_->hStmt4 = nullptr;
        }
        dump_.release();
        ExecTest::TearDown();
    }
    virtual void clean() {}

    ExportDump dump_;
    QacPump* pump_ = nullptr;
    ExpContext* ctx_ = nullptr;
};

#endif
