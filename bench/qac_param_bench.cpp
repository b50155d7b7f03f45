// Array INSERT encoding: 1,000,000 rows of 8 parameters (INTEGER, BIGINT, DOUBLE, NUMBER, DATE,
// TIMESTAMP, VARCHAR(30) in slots, VARCHAR packed with indicators) in parameter sets of 1000 rows,
// written by qacPutParamRow into 65536-byte packets that are "sent" by starting them again. Beside
// it, the same bytes written by a hand-made loop of fixed forms and copies, the floor any encoder
// of this layout has: it takes the checks the encoder must take on these binds (the indicated
// column's NULL, a text and its terminator within its bind size, the room of a row) and nothing
// else. Counters: rows per second and nanoseconds per row of the thread's CPU time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "number/oxi_number.h"
#include "number/oxi_number_data.h"
#include "qac_param_internal.h"
#include "qac_param_rows.h"
#include "string/oxi_charset.h"

namespace {

constexpr CodUint32 kSets = 1000;
constexpr CodUint32 kPacketSize = 65536;

struct Home {
    QacEnv* env = nullptr;
    QacConnection* conn = nullptr;
    QacStatement* stmt = nullptr;
    ParamRows data;
    std::vector<CodUint64> mem = std::vector<CodUint64>(kPacketSize / 8);
    CsPacket packet{};
    Home()
    {
        QacHandle h = nullptr;
        if (qacAllocEnv(&env) != 0 || qacAllocConn(env, &conn) != 0 || qacAllocStmt(conn, &h) != 0) {
            fprintf(stderr, "no statement\n");
            abort();
        }
        stmt = static_cast<QacStatement*>(h);
        env->charset = UTF8;
        conn->attr.serverCharset = UTF8;
        conn->connVer = CONN_VER_9;
        stmt->attr.paramsetSize = kSetRows;
        if (bindParamRows(stmt, data) != 0) {
            fprintf(stderr, "bind: %s\n", codGetLastErrorMsg());
            abort();
        }
        stmt->attr.paramCount = 8;
        csInitPacket(&packet, reinterpret_cast<CodChar*>(mem.data()), kPacketSize, COD_FALSE);
    }
};

Home& home()
{
    static Home h;
    return h;
}

void BM_PutParamRows(benchmark::State& state)
{
    Home& h = home();
    CodUint64 packets = 0;
    for (auto _ : state) {
        for (CodUint32 set = 0; set < kSets; set++) {
            for (CodUint32 i = 0; i < 8; i++) {
                static_cast<QacParam*>(listGet(h.stmt->params, i))->paramAssist = QacParamAssist{};
            }
            csBeginWrite(&h.packet);
            for (CodUint32 r = 0; r < kSetRows; r++) {
                CodUint16 id = 0;
                for (;;) {
                    CodBool full = COD_FALSE;
                    if (qacPutParamRow(h.stmt, &h.packet, r, &id, &full) != 0) {
                        state.SkipWithError(codGetLastErrorMsg());
                        return;
                    }
                    if (!full) {
                        break;
                    }
                    packets++;
                    csBeginWrite(&h.packet);
                }
            }
            packets++;
            benchmark::DoNotOptimize(h.packet.offset);
        }
    }
    double rows = static_cast<double>(state.iterations()) * kSets * kSetRows;
    state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["ns_per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["packets"] = static_cast<double>(packets) / state.iterations();
}

// The same rows written straight into the packet: lead bytes and copies, the required checks.
void BM_HandWrittenRows(benchmark::State& state)
{
    Home& h = home();
    const ParamRows& d = h.data;
    for (auto _ : state) {
        for (CodUint32 set = 0; set < kSets; set++) {
            CodUint32 packed = 0;
            csBeginWrite(&h.packet);
            for (CodUint32 r = 0; r < kSetRows; r++) {
                CsPacket* p = &h.packet;
                const char* slot = &d.slots[r * kTextSize];
                CodUint32 slotLen = static_cast<CodUint32>(strnlen(slot, kTextSize));
                CodInt32 ind = d.packedInds[r];
                CodUint32 packedLen = static_cast<CodUint32>(ind);
                if (slotLen >= static_cast<CodUint32>(kTextSize) ||
                    (ind != QAC_IND_NULL && packedLen >= static_cast<CodUint32>(kPackedSize))) {
                    state.SkipWithError("text longer than its bind");
                    return;
                }
                CodUint8 stored[20];
                CodBytes num = {stored, 0, 0};
                codEncodeNumber(&d.numbers[r], &num);
                if (!csPacketFits(p, 64 + slotLen + packedLen)) {
                    csBeginWrite(p);
                }
                csRowPutInt32(p, d.ints[r]);
                csRowPutInt64(p, d.bigs[r]);
                csRowPutDouble(p, d.doubles[r]);
                csRowPutFixed(p, stored, static_cast<CodUint8>(num.size));
                csRowPutInt64(p, d.dates[r]);
                csRowPutInt64(p, d.stamps[r].timestamp);
                csRowPutData(p, slot, slotLen);
                if (ind == QAC_IND_NULL) {
                    csRowPutNull(p);
                } else {
                    csRowPutData(p, d.packed.data() + packed, packedLen);
                    packed += packedLen + 1;
                }
            }
            benchmark::DoNotOptimize(h.packet.offset);
        }
    }
    double rows = static_cast<double>(state.iterations()) * kSets * kSetRows;
    state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["ns_per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_PutParamRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWrittenRows)->Unit(benchmark::kMillisecond);

}  // namespace
