// A load record over a table made by hand with partition slots and senders whose queues the test
// reads: lines are decoded and placed as a reader places them.
#ifndef TESTS_TOOLS_ZORLDR_PART_SLOTS_FIXTURE_H
#define TESTS_TOOLS_ZORLDR_PART_SLOTS_FIXTURE_H

#include <string>
#include <vector>

#include "ldr_part.h"
#include "ldr_sender.h"
#include "row_decode_fixture.h"

namespace ldrtest {

// A load record with slots and senders whose queues the test reads.
class PartSlots : public RowDecodeTest {
protected:
    void TearDown() override
    {
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
        RowDecodeTest::TearDown();
    }
    ZorLdrPxInfo& px() { return loader_.pxInfo; }
    void makeSlots(CodUint32 parts, CodUint32 readers, bool partitioned, CodUint32 senders, CodUint32 batchSize)
    {
        loader_.execCtx.attr.batchSize = batchSize;
        meta_->loadAttr.batchSize = batchSize;
        ldrSetPartSlotLayout(&px(), parts, readers, partitioned);
        ASSERT_EQ(ldrCreatePartData(&px()), 0);
        senders_ = std::vector<ZorLdrSender>(senders);
        for (ZorLdrSender& s : senders_) {
            ldrInitSenderTaskQueue(&s);
        }
        senderCtx_.count = senders;
        senderCtx_.senders = senders_.data();
        senderCtx_.nextSenderId.store(0);
    }
    // Decodes the line (at fileOffset) and places it for the route, as a reader does.
    LdrPartData* place(const LdrPartModeCallback& cb, const std::string& line, CodUint32 partId,
                       CodUint32 readerId = 0, CodUint64 fileOffset = 0)
    {
        lines_.reset(line, fileOffset);
        CodBool end = COD_FALSE;
        CodBool bad = COD_FALSE;
        EXPECT_EQ(lines_.fetch(&end, &bad), 0);
        EXPECT_EQ(ldrSetOneRow(&varEnv_, &info_, meta_, &lines_.cursor), 0) << error();
        LdrPartRoute route{0, partId, 100u + partId};
        LdrPartData* slot = nullptr;
        CodUint32 row = 0;
        EXPECT_EQ(cb.allocPartRow(&px(), &route, readerId, attr().batchSize, &slot, &row), 0) << error();
        EXPECT_EQ(cb.attachPartMem(meta_, &info_, &lines_.cursor, slot, row), 0) << error();
        cb.checkDispatch(&senderCtx_, slot, nullptr, &attr());
        return slot;
    }
    CodUint32 status(const LdrPartData* s) const { return s->status.load(); }

    std::vector<ZorLdrSender> senders_;
    LdrSenderCtx senderCtx_{};
};

}  // namespace ldrtest

#endif
