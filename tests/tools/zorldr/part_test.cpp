// Partition buffer slots: layout, column buffers, claiming, dispatch to senders, and many
// readers against one sender stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ldr_part.h"
#include "ldr_sender.h"
#include "part_slots_fixture.h"

namespace ldrtest {
namespace {

// Tests how partition slots are laid out, filled, handed to senders and freed again, first with
// single calls and then under threads. Where rows are placed, allocPartRow claims a slot and a row
// for the route, attachPartMem copies the values in, and checkDispatch queues the slot for a
// sender once it is full. Dedicated slots belong to one reader and store values by column;
// contended slots are filled by several readers and store one record per row. A claimed slot is
// LDR_PART_FILLED, then LDR_PART_SENDING, and ldrEmptyPartData makes it free again.
struct LayoutCase {
    CodUint32 parts;
    CodUint32 readers;
    bool partitioned;
    CodUint32 extendFactor;
    CodUint32 threadSlots;
    CodUint32 totalSlots;
    bool dedicated;
};

TEST(LdrPartLayout, SlotCountsByTableKind)
{
    // The cases of 32 and 33 partitioned targets sit on either side of the change from dedicated
    // to contended slots. Dedicated: a reader has targets * extendFactor slots, so 3 * 32 = 96,
    // and two readers have 192. Contended: each target has extendFactor slots and threadSlots is
    // the size of a shared pool, 16 per reader, so 40 * 8 + 4 * 16 = 384. Zero targets are laid
    // out like one.
    const LayoutCase cases[] = {
        {1, 4, false, 32, 32, 128, true},    {3, 2, false, 32, 96, 192, true}, {32, 2, true, 16, 512, 1024, true},
        {40, 4, true, 8, 64, 384, false},    {33, 1, true, 8, 16, 280, false}, {0, 1, false, 32, 32, 32, true},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.parts) + " targets, " + std::to_string(c.readers) + " readers");
        ZorLdrPxInfo px{};
        ldrSetPartSlotLayout(&px, c.parts, c.readers, c.partitioned);
        EXPECT_EQ(px.extendFactor, c.extendFactor);
        EXPECT_EQ(px.threadSlotCount, c.threadSlots);
        EXPECT_EQ(px.totalSlotCount, c.totalSlots);
        EXPECT_EQ(px.isDedicatedPart != 0, c.dedicated);
    }
}

TEST(LdrPartBuffer, ExtendGrowsByFourTimesTheNeedAtLeastDoubling)
{
    LdrPartData slot{};
    // Two columns and a batch of three rows: each column gets three indicators, and the slot gets
    // three line items.
    ASSERT_EQ(ldrInitPartColData(&slot, 2, 3), 0);
    LdrBindData* b = &slot.colData[1];
    EXPECT_EQ(b->size, 64u);
    EXPECT_EQ(b->offset, 0u);
    for (CodUint32 r = 0; r < 3; r++) {
        EXPECT_EQ(b->indicator[r], 0);
        EXPECT_EQ(slot.lineItems[r].size, 0u);
    }
    memcpy(b->data, "kept", 4);
    ASSERT_EQ(ldrExtendDataBuffer(b, 100), 0);
    // Four times the need of 100 is 400, which is more than the present 64 bytes, so the buffer
    // grows by 400 to 464.
    EXPECT_EQ(b->size, 64u + 400u);
    EXPECT_EQ(std::string(b->data, 4), "kept");
    ASSERT_EQ(ldrExtendDataBuffer(b, 1048576), 0);
    // A need of 1048576 is not multiplied by four: the buffer grows by the need itself, which is
    // still far more than doubling 464.
    EXPECT_EQ(b->size, 464u + 1048576u);
    EXPECT_EQ(std::string(b->data, 4), "kept");
    // a buffer larger than that growth doubles, so that filling a batch value by value copies it
    // a few times only
    ASSERT_EQ(ldrExtendDataBuffer(b, 8), 0);
    EXPECT_EQ(b->size, 2u * (464u + 1048576u));
    EXPECT_EQ(std::string(b->data, 4), "kept");

    // Passing 4 GiB fails before anything is allocated: the buffer stays as it was.
    LdrBindData big{};
    // Only 2000 bytes remain below the 32-bit limit. A need of 501 would fit, but four times 501
    // is 2004 and does not, so the call must fail.
    big.size = 0xFFFFFFFFu - 2000u;
    // The pointer is borrowed from the slot's column, so the failing calls must neither free nor
    // move it; the slot's own cleanup releases it below.
    big.data = b->data;
    codCleanError();
    EXPECT_EQ(ldrExtendDataBuffer(&big, 501), -1);
    EXPECT_EQ(codGetErrorCode(), 4970);
    EXPECT_STREQ(codGetLastErrorMsg(), "col cache size exceed 4G, try decrease the batch_size parameter");
    EXPECT_EQ(big.size, 0xFFFFFFFFu - 2000u);
    // Even a need that would itself fit in the 2000 bytes left is refused.
    EXPECT_EQ(ldrExtendDataBuffer(&big, 1999), -1);
    codCleanError();
    // The slot is not the array's: free its buffers by hand.
    for (CodUint32 i = 0; i < 2; i++) {
        codSysFree(slot.colData[i].indicator);
        codSysFree(slot.colData[i].data);
    }
    codSysFree(slot.colData);
    codSysFree(slot.lineItems);
}

TEST_F(PartSlots, DedicatedRowsGoColumnWiseAndAFullSlotGoesToTheNextSender)
{
    setTable("(a, b)", {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}, {"C", DTYPE_VARCHAR}});
    // One target, two readers, two senders and a batch of three: the third row in a slot triggers
    // the dispatch.
    makeSlots(1, 2, false, 2, 3);
    LdrPartData* s = place(gDedicatedPartCallback, "5,xy\n", 0, 1, 1000);
    // Reader 1 writes only its own slots.
    EXPECT_EQ(s, px().partData + px().threadSlotCount);
    EXPECT_EQ(status(s), static_cast<CodUint32>(LDR_PART_FILLED));
    EXPECT_EQ(place(gDedicatedPartCallback, ",\n", 0, 1, 1005), s);
    // The fixture's route gives 100 plus the target as part number, so target 0 arrives as 100.
    EXPECT_EQ(s->partNum, 100u);
    LdrBindData* a = &s->colData[0];
    LdrBindData* b = &s->colData[1];
    LdrBindData* c = &s->colData[2];
    EXPECT_EQ(a->indicator[0], 4);
    EXPECT_EQ(a->indicator[1], -1);
    // Columns of fixed size can be read at row * size only if null rows take up space too: two
    // rows of 4 bytes make 8.
    EXPECT_EQ(a->offset, 8u) << "a null integer keeps its fixed size";
    CodInt32 five = 0;
    memcpy(&five, a->data, 4);
    EXPECT_EQ(five, 5);
    EXPECT_EQ(b->indicator[0], 2);
    EXPECT_EQ(b->indicator[1], -1);
    // The text "xy" accounts for 3 bytes, one more than its indicator of 2, and the null row adds
    // nothing.
    EXPECT_EQ(b->offset, 3u) << "a null text takes no bytes";
    EXPECT_EQ(std::string(b->data, 2), "xy");
    EXPECT_EQ(b->maxLen, 3u);
    // Column C is in the table but not in the load's column list, so it is null in both rows.
    EXPECT_EQ(c->indicator[0], -1);
    EXPECT_EQ(c->indicator[1], -1);
    EXPECT_EQ(s->lineItems[0].offset, 1000u);
    // The size counts the line end: "5,xy" and its newline are 5 bytes, which is why the next line
    // starts at 1005.
    EXPECT_EQ(s->lineItems[0].size, 5u);
    EXPECT_EQ(s->lineItems[1].offset, 1005u);
    EXPECT_EQ(s->lineItems[1].rowId, 1u);
    // Two rows of three are not a full batch, so nothing may be queued yet.
    EXPECT_EQ(ldrTaskQueuePop(&senders_[0].taskQueue), nullptr);

    place(gDedicatedPartCallback, "7,z\n", 0, 1);
    EXPECT_EQ(status(s), static_cast<CodUint32>(LDR_PART_SENDING));
    EXPECT_EQ(ldrTaskQueuePop(&senders_[0].taskQueue), s);
    // The second pop shows that a full slot is queued once, not once per row.
    EXPECT_EQ(ldrTaskQueuePop(&senders_[0].taskQueue), nullptr);

    // While it is being sent the reader takes its next slot; emptied, it serves any target.
    LdrPartData* next = place(gDedicatedPartCallback, "8,w\n", 0, 1);
    EXPECT_EQ(next, s + 1);
    // This plays the sender's last step: it resets the column offsets and gives up the target, so
    // the slot can be claimed again.
    ldrEmptyPartData(s, info_.bindParamCnt);
    EXPECT_EQ(s->partId.load(), LDR_FREE_PART_ID);
    EXPECT_EQ(b->offset, 0u);
    EXPECT_EQ(place(gDedicatedPartCallback, "9,v\n", 5, 1), s);
    EXPECT_EQ(s->partId.load(), 5u);

    // The next full slot goes to the second sender.
    place(gDedicatedPartCallback, "1,a\n", 0, 1);
    // With "8,w" and "1,a" this is the third row in the second slot. The row for target 5 went to
    // another slot and does not count here.
    place(gDedicatedPartCallback, "2,b\n", 0, 1);
    EXPECT_EQ(ldrTaskQueuePop(&senders_[1].taskQueue), next);
}

TEST_F(PartSlots, RowsOfTwoTargetsNeverShareASlot)
{
    setTable("(a)", {{"A", DTYPE_INTEGER}});
    for (const LdrPartModeCallback* cb : {&gDedicatedPartCallback, &gContendPartCallback}) {
        SCOPED_TRACE(cb == &gDedicatedPartCallback ? "dedicated" : "contended");
        // Frees the slots of the previous pass and must precede makeSlots, which overwrites the
        // batch size and layout they were created with. On the first pass there are no slots yet.
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
        // The target count selects the layout: 4 partitioned targets get dedicated slots, 40 get
        // contended ones, matching the callback under test.
        makeSlots(cb == &gDedicatedPartCallback ? 4 : 40, 1, true, 1, 4);
        LdrPartData* first = place(*cb, "1\n", 1);
        LdrPartData* second = place(*cb, "2\n", 2);
        EXPECT_NE(first, second);
        // Target 1 returns to its partly filled slot although target 2 has claimed one in between.
        EXPECT_EQ(place(*cb, "3\n", 1), first);
        EXPECT_EQ(first->rowCount.load(), 2u);
        EXPECT_EQ(second->rowCount.load(), 1u);
    }
}

TEST_F(PartSlots, BatchSizeOneDispatchesEveryRow)
{
    setTable("(a)", {{"A", DTYPE_INTEGER}});
    for (const LdrPartModeCallback* cb : {&gDedicatedPartCallback, &gContendPartCallback}) {
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
        makeSlots(cb == &gDedicatedPartCallback ? 1 : 40, 1, cb == &gContendPartCallback, 1, 1);
        LdrPartData* s1 = place(*cb, "1\n", 0);
        LdrPartData* s2 = place(*cb, "2\n", 0);
        // One row fills a slot, and nothing empties it between the calls, so the second row needs
        // another slot.
        EXPECT_NE(s1, s2);
        EXPECT_EQ(ldrTaskQueuePop(&senders_[0].taskQueue), s1);
        EXPECT_EQ(ldrTaskQueuePop(&senders_[0].taskQueue), s2);
        // Taking a slot from the queue does not free it: it stays SENDING until it is emptied.
        EXPECT_EQ(status(s1), static_cast<CodUint32>(LDR_PART_SENDING));
    }
}

TEST_F(PartSlots, ContendedRowsAreRowRecordsAndOnlyOneReaderDispatches)
{
    setTable("(a, b)", {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}, {"C", DTYPE_VARCHAR}});
    makeSlots(40, 2, true, 1, 2);
    LdrPartData* s = place(gContendPartCallback, "5,xyz\n", 3, 0, 70);
    // The target's own slots come first.
    EXPECT_EQ(s, px().partData + 3 * px().extendFactor);
    EXPECT_EQ(place(gContendPartCallback, "6,\n", 3, 1), s);
    LdrRowData* r0 = s->tmpRows[0];
    LdrRowData* r1 = s->tmpRows[1];
    ASSERT_NE(r0, nullptr);
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r0->indicator[0], 4);
    EXPECT_EQ(r0->bindLen[0], 4u);
    EXPECT_EQ(r0->indicator[1], 3);
    EXPECT_EQ(r0->bindLen[1], 4u);
    // Values lie one after another in the record's buffer: the integer takes bytes 0 to 3, so the
    // text starts at 4. Its bindLen of 4 is the space used, its indicator of 3 the length.
    EXPECT_EQ(std::string(r0->buffer + 4, 3), "xyz");
    EXPECT_EQ(r0->indicator[2], -1);
    EXPECT_EQ(r0->bindLen[2], 0u);
    EXPECT_EQ(r0->lineItem.offset, 70u);
    EXPECT_EQ(r0->lineItem.size, 6u);
    EXPECT_EQ(r1->indicator[1], -1);
    // Both readers have finished copying, so the count of rows still being written is back to
    // zero; a slot must not go out while a row in it is unfinished.
    EXPECT_EQ(s->workingCount.load(), 0u);
    EXPECT_EQ(ldrTaskQueuePop(&senderCtx_.senders[0].taskQueue), s);
    // A second check of the same full slot sends nothing more.
    s->status.store(LDR_PART_SENDING);
    gContendPartCallback.checkDispatch(&senderCtx_, s, nullptr, &attr());
    EXPECT_EQ(ldrTaskQueuePop(&senderCtx_.senders[0].taskQueue), nullptr);
}

TEST_F(PartSlots, ContendedTargetsShareThePoolOnlyWhileASlotIsFree)
{
    setTable("(a)", {{"A", DTYPE_INTEGER}});
    makeSlots(40, 1, true, 1, 2);
    // All of target 0's own slots busy: its rows go to the shared pool.
    for (CodUint32 i = 0; i < px().extendFactor; i++) {
        px().partData[i].status.store(LDR_PART_SENDING);
    }
    // The pool follows the own slots of all 40 targets, so it starts at slot 40 * 8 = 320.
    LdrPartData* pool = px().partData + 40 * px().extendFactor;
    EXPECT_EQ(place(gContendPartCallback, "1\n", 0), pool);
    for (CodUint32 i = 0; i < px().extendFactor; i++) {
        px().partData[8 + i].status.store(LDR_PART_SENDING);
    }
    // Target 1 may not join target 0's pooled slot.
    EXPECT_EQ(place(gContendPartCallback, "2\n", 1), pool + 1);
    // Target 0 still finds its pooled slot, which has room for the second of two rows.
    EXPECT_EQ(place(gContendPartCallback, "3\n", 0), pool);
}

TEST_F(PartSlots, AWaitForAFreeSlotEndsOnAbort)
{
    setTable("(a)", {{"A", DTYPE_INTEGER}});
    for (const LdrPartModeCallback* cb : {&gDedicatedPartCallback, &gContendPartCallback}) {
        SCOPED_TRACE(cb == &gDedicatedPartCallback ? "dedicated" : "contended");
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
        // The flag is left set by the abort of the previous pass, and would end the wait at once.
        px().isAborted.store(false);
        makeSlots(cb == &gDedicatedPartCallback ? 1 : 40, 1, cb == &gContendPartCallback, 1, 2);
        // No sender runs here, so with every slot SENDING the reader can never get one; only the
        // abort ends its wait. The result is the same whether the reader is already waiting or
        // starts after the abort.
        for (CodUint32 i = 0; i < px().totalSlotCount; i++) {
            px().partData[i].status.store(LDR_PART_SENDING);
        }
        CodResult result = 0;
        CodError code = 0;
        std::string msg;
        std::thread reader([&] {
            LdrPartRoute route{0, 0, 0};
            LdrPartData* slot = nullptr;
            CodUint32 row = 0;
            result = cb->allocPartRow(&px(), &route, 0, 2, &slot, &row);
            // The error is read on the reader's own thread, right after the failing call, and
            // compared after the join.
            code = codGetErrorCode();
            msg = codGetLastErrorMsg();
        });
        // The error has to be raised before ldrRaiseAbort, which records it as the cause of the
        // abort. The reader's own "aborted" error must not replace it.
        COD_RAISE(4970, "%s", "first failure");
        ldrRaiseAbort(&px());
        reader.join();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(code, 2);
        EXPECT_EQ(msg, "internal error: aborted");
        EXPECT_EQ(px().errorCode, 4970);
        EXPECT_STREQ(px().errMsg, "first failure");
    }
}

// Readers place rows of many targets while one sender stand-in takes full slots, checks that a
// slot holds one target's rows only, and empties it; at the end the last reader's duty (pushing
// FILLED slots) is done by the test.
class PartStress : public PartSlots, public ::testing::WithParamInterface<std::tuple<bool, CodUint32>> {};

TEST_P(PartStress, EveryRowArrivesOnceInASlotOfItsTarget)
{
    const bool contended = std::get<0>(GetParam());
    const CodUint32 batchSize = std::get<1>(GetParam());
    const CodUint32 readers = 8;
    const CodUint32 targets = contended ? 40 : 4;
    const CodUint32 rowsPerReader = 3000;
    setTable("(a)", {{"A", DTYPE_INTEGER}});
    makeSlots(targets, readers, true, 3, batchSize);
    const LdrPartModeCallback& cb = contended ? gContendPartCallback : gDedicatedPartCallback;
    std::atomic<CodUint32> running{readers};
    std::atomic<bool> finished{false};
    std::vector<CodInt32> got;
    bool mixed = false;
    // Runs on the sender thread only, so got and mixed need no lock; the test reads them after the
    // join. Emptying comes last because a reader may claim and overwrite the slot from then on.
    auto take = [&](LdrPartData* s) {
        CodUint32 part = s->partId.load();
        for (CodUint32 r = 0; r < s->rowCount.load(); r++) {
            CodInt32 v = 0;
            memcpy(&v, contended ? s->tmpRows[r]->buffer : s->colData[0].data + 4 * r, 4);
            // A row's target is its value modulo the number of targets, so the value alone tells
            // whether it landed in the right slot.
            mixed = mixed || static_cast<CodUint32>(v) % targets != part;
            got.push_back(v);
        }
        ldrEmptyPartData(s, 1);
    };
    std::thread sender([&] {
        for (;;) {
            // The flag is read before the queues are swept. It is set after the last push, so a
            // sweep that finds nothing after seeing it proves that nothing is left; read after the
            // sweep, it could hide a slot queued in between.
            bool done = finished.load();
            bool any = false;
            for (ZorLdrSender& s : senders_) {
                for (LdrPartData* slot = ldrTaskQueuePop(&s.taskQueue); slot != nullptr;
                     slot = ldrTaskQueuePop(&s.taskQueue)) {
                    take(slot);
                    any = true;
                }
            }
            if (done && !any) {
                return;
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (CodUint32 id = 0; id < readers; id++) {
        threads.emplace_back([&, id] {
            // Each reader needs its own copy of the metadata and its own value, or the threads
            // would overwrite one another's row before it is attached.
            ZorLdrMeta meta = *meta_;
            Variant value{};
            meta.rowValue = &value;
            CsvLines lines;
            // attachPartMem takes a line cursor, so one dummy line is fetched; the values
            // themselves are set directly and not decoded from it.
            lines.reset(std::string("x\n"));
            CodBool end = COD_FALSE;
            CodBool bad = COD_FALSE;
            (void)lines.fetch(&end, &bad);
            for (CodUint32 i = 0; i < rowsPerReader; i++) {
                // Reader 2's row 5 is 6005: the readers' ranges do not overlap and together cover
                // 0 to 23999. As 3000 is a multiple of 4 and of 40, all readers go through the
                // targets in the same order and meet on the contended slots.
                CodInt32 v = static_cast<CodInt32>(id * rowsPerReader + i);
                value = Variant{};
                value.type = DTYPE_INTEGER;
                value.vInt32 = v;
                LdrPartRoute route{0, static_cast<CodUint32>(v) % targets, 0};
                LdrPartData* slot = nullptr;
                CodUint32 row = 0;
                if (cb.allocPartRow(&px(), &route, id, batchSize, &slot, &row) != 0 ||
                    cb.attachPartMem(&meta, &info_, &lines.cursor, slot, row) != 0) {
                    ADD_FAILURE() << error();
                    return;
                }
                cb.checkDispatch(&senderCtx_, slot, nullptr, &attr());
            }
            // fetch_sub returns the old value, so exactly one reader sees 1, and by then the
            // others have placed all their rows. That is why it may change a slot's status here
            // without contending for it.
            if (running.fetch_sub(1) == 1) {
                // The last reader: what is left FILLED goes out too.
                for (CodUint32 k = 0; k < px().totalSlotCount; k++) {
                    LdrPartData* s = &px().partData[k];
                    if (s->status.load() == LDR_PART_FILLED) {
                        s->status.store(LDR_PART_SENDING);
                        ldrDispatchPartData(&senderCtx_, s, nullptr);
                    }
                }
                finished.store(true);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    sender.join();
    EXPECT_FALSE(mixed);
    std::sort(got.begin(), got.end());
    // With the right count, the sorted values equal their indexes only if no row was lost or came
    // twice.
    ASSERT_EQ(got.size(), static_cast<size_t>(readers) * rowsPerReader);
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(got[i], static_cast<CodInt32>(i));
    }
}

// Four runs: both layouts with both batch sizes. A batch of 1 leaves no partly filled slot; 7
// divides neither 600 rows per contended target nor 750 per reader and dedicated target, so the
// last reader's sweep has slots to push.
INSTANTIATE_TEST_SUITE_P(Modes, PartStress,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1u, 7u)));

}  // namespace
}  // namespace ldrtest
