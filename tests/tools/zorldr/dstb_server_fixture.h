// A coordinator of three data-node groups (zortestd's multi-node mode) with the distributed
// table of distributed.sql, and the connections a test needs to it and to its data nodes.
#ifndef TESTS_TOOLS_ZORLDR_DSTB_SERVER_FIXTURE_H
#define TESTS_TOOLS_ZORLDR_DSTB_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "ldr_dstb.h"
#include "ldr_entry.h"
#include "ldr_load.h"
#include "loader_server_fixture.h"

namespace ldrtest {

// The chunk rule written out apart from the loader: each key value's hash in its column's stored
// form mixed into 2166136261 by h = h * 16777619 xor hash, 32-bit, then taken mod the chunk count.
inline CodUint32 chunkOf(const std::vector<CodUint32>& keyHashes, CodUint32 chunks)
{
    CodUint32 h = 2166136261u;
    for (CodUint32 k : keyHashes) {
        h = static_cast<CodUint32>(static_cast<CodUint64>(h) * 16777619u) ^ k;
    }
    return h % chunks;
}

inline CodUint32 intHash(CodInt32 v)
{
    Variant x{};
    x.type = DTYPE_INTEGER;
    x.vInt32 = v;
    return varHash(&x);
}

inline CodUint32 textHash(CodUint8 type, const std::string& bytes)
{
    Variant x{};
    x.type = type;
    x.vText = CodText{const_cast<CodChar*>(bytes.data()), static_cast<CodUint32>(bytes.size()), 0};
    return varHash(&x);
}

inline constexpr CodUint32 kNullHash = 0xFFFFFFFFu;

struct MultiNodeTag {};

inline ZorTestServer& multiNode()
{
    return optionTestServer<MultiNodeTag>(
        {"--dn-groups", "3", "--fixture", std::string(ZTS_FIXTURE_DIR) + "/distributed.sql"});
}

class DstbOnServer : public LoaderOnServer {
protected:
    void SetUp() override
    {
        LoaderOnServer::SetUp();
        ASSERT_TRUE(multiNode().alive());
        ASSERT_EQ(zorLdrInitMemCtx(&loader_), 0);
        codCleanError();
    }
    void TearDown() override
    {
        ldrOnExitProc(&loader_.exitCtx, 0);
        codCleanError();
        LoaderOnServer::TearDown();
    }
    static std::string err() { return "ZOR-" + std::to_string(codGetErrorCode()) + " " + codGetLastErrorMsg(); }
    static void connectTo(ZorLdrHandle* h, const std::string& url)
    {
        std::string user = "DEMO", password = "demo";
        CodText u{const_cast<CodChar*>(url.data()), static_cast<CodUint32>(url.size()), 0};
        CodText n{user.data(), 4, 0};
        CodText p{password.data(), 4, 0};
        ASSERT_EQ(ldrConnect(h, &u, &n, &p), 0) << url << ": " << codGetLastErrorMsg();
    }
    static std::string coordinator(ZorTestServer& s = multiNode()) { return "127.0.0.1:" + std::to_string(s.port()); }
    // Statements on one node, committed.
    static void run(const std::string& url, const std::vector<std::string>& statements)
    {
        ZorLdrHandle h{};
        connectTo(&h, url);
        for (const std::string& s : statements) {
            EXPECT_EQ(qacDirectExecute(h.stmt, s.c_str(), -2), 0) << s << ": " << codGetLastErrorMsg();
        }
        EXPECT_EQ(qacCommit(h.conn), 0);
        ldrDisconnect(&h, COD_TRUE);
    }
    // The routing of table as the coordinator's dictionary gives it; -1 with the error recorded.
    CodResult readInfo(const std::string& table, ZorLdrDstbInfo* info, ZorTestServer& s = multiNode())
    {
        ZorLdrHandle h{};
        connectTo(&h, coordinator(s));
        std::string user = "DEMO";
        CodText u{user.data(), 4, 0};
        CodText t{const_cast<CodChar*>(table.c_str()), static_cast<CodUint32>(table.size()), 0};
        *info = ZorLdrDstbInfo{};
        codCleanError();
        CodResult r = ldrSetDstbInfo(h.stmt, &loader_.memCtx.memAlloc, &u, &t, info);
        std::string saved = r != 0 ? err() : "";
        ldrDisconnect(&h, COD_TRUE);
        lastError_ = saved;
        return r;
    }
    // Rows of a node's dist_t as "id|name|note", in id order.
    static std::vector<std::string> rowsOn(const std::string& url)
    {
        ZorLdrHandle h{};
        connectTo(&h, url);
        std::vector<std::string> out;
        CodInt32 id = 0;
        CodChar name[64], note[64];
        QacInt32 nameInd = 0, noteInd = 0;
        QacUint32 rows = 0;
        const CodChar* sql = "SELECT id, name, note FROM dist_t ORDER BY id";
        if (qacDirectExecute(h.stmt, sql, -2) != 0 ||
            qacBindColumn(h.stmt, 0, QAC_SQLT_INTEGER, &id, sizeof(id), nullptr) != 0 ||
            qacBindColumn(h.stmt, 1, QAC_SQLT_VARCHAR, name, sizeof(name), &nameInd) != 0 ||
            qacBindColumn(h.stmt, 2, QAC_SQLT_VARCHAR, note, sizeof(note), &noteInd) != 0) {
            ADD_FAILURE() << codGetLastErrorMsg();
        }
        while (qacFetch(h.stmt, &rows) == 0 && rows > 0) {
            out.push_back(std::to_string(id) + "|" + (nameInd < 0 ? std::string("<null>") : std::string(name)) + "|" +
                          (noteInd < 0 ? std::string("<null>") : std::string(note)));
        }
        ldrDisconnect(&h, COD_TRUE);
        return out;
    }

    ZorLdr loader_{};
    std::string lastError_;
};

}  // namespace ldrtest

#endif
