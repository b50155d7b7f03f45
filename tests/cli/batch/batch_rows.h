// Row sets bound to a batch insert, and the partition each row travelled in, read back from the
// server's packet trace.
#ifndef TESTS_CLI_BATCH_BATCH_ROWS_H
#define TESTS_CLI_BATCH_BATCH_ROWS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch_fixture.h"

// One bound column: INTEGER values, VARCHAR texts or DOUBLE or FLOAT values, absent values NULL.
struct BatchColumn {
    bool isText = false;
    CodUint32 realType = 0;  // QAC_SQLT_DOUBLE or QAC_SQLT_FLOAT for reals
    std::vector<std::optional<int32_t>> ints;
    std::vector<std::optional<std::string>> texts;
    std::vector<std::optional<double>> reals;
    // What is bound: kept alive until the execution ends.
    std::vector<int32_t> intBuf;
    std::vector<double> doubleBuf;
    std::vector<float> floatBuf;
    std::string textBuf;
    // One entry per row, filled by bind: the value's length in bytes without a terminator, or -1
    // for NULL.
    std::vector<CodInt32> ind;

    static BatchColumn of(std::vector<std::optional<int32_t>> v)
    {
        BatchColumn c;
        c.ints = std::move(v);
        return c;
    }
    static BatchColumn text(std::vector<std::optional<std::string>> v)
    {
        BatchColumn c;
        c.isText = true;
        c.texts = std::move(v);
        return c;
    }
    static BatchColumn real(std::vector<std::optional<double>> v, CodUint32 type)
    {
        BatchColumn c;
        c.realType = type;
        c.reals = std::move(v);
        return c;
    }
    // Only the vector that matches the column's kind is counted, so a text column ignores ints and
    // reals. An empty vector gives zero rows, which is a valid column.
    size_t rows() const { return isText ? texts.size() : realType != 0 ? reals.size() : ints.size(); }

    // Binds as parameter id; texts are packed one after another with their terminators.
    QacResult bind(QacStatement* s, CodUint16 id)
    {
        // All buffers are rebuilt from the optional values on each call, so one column can be
        // bound again for a later execution. The statement keeps pointers into them until it
        // executes.
        ind.assign(rows(), 0);
        if (realType == QAC_SQLT_DOUBLE || realType == QAC_SQLT_FLOAT) {
            CodInt32 width = realType == QAC_SQLT_DOUBLE ? 8 : 4;
            doubleBuf.assign(rows(), 0);
            floatBuf.assign(rows(), 0);
            for (size_t r = 0; r < rows(); r++) {
                // A NULL row keeps its slot in the fixed-width arrays and holds 0 there; only the
                // indicator -1 marks it as NULL.
                ind[r] = reals[r] ? width : -1;
                doubleBuf[r] = reals[r].value_or(0);
                floatBuf[r] = static_cast<float>(doubleBuf[r]);
            }
            QacPointer buf = realType == QAC_SQLT_DOUBLE ? static_cast<QacPointer>(doubleBuf.data()) : floatBuf.data();
            return qacBindParameter(s, id, QAC_PARAM_INPUT, realType, buf, width, width, ind.data());
        }
        if (!isText) {
            intBuf.assign(rows(), 0);
            for (size_t r = 0; r < rows(); r++) {
                ind[r] = ints[r] ? 4 : -1;
                intBuf[r] = ints[r].value_or(0);
            }
            return qacBindParameter(s, id, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, intBuf.data(), 4, 4, ind.data());
        }
        textBuf.clear();
        // The width starts at 1, so a column with only NULL or empty texts is still bound with
        // room for a terminator.
        size_t longest = 1;
        for (size_t r = 0; r < rows(); r++) {
            // The indicator leaves the terminator out while the bound width counts it. A NULL row
            // adds nothing to the buffer: "a", NULL, "bc" become a, NUL, b, c, NUL with indicators
            // 1, -1, 2 and width 3.
            ind[r] = texts[r] ? CodInt32(texts[r]->size()) : -1;
            if (texts[r]) {
                textBuf += *texts[r];
                textBuf.push_back('\0');
                longest = std::max(longest, texts[r]->size() + 1);
            }
        }
        textBuf.push_back('\0');
        return qacBindParameter(s, id, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, textBuf.data(), CodInt32(longest),
                                CodInt32(longest), ind.data());
    }
};

// Binds the columns and executes; the result of qacBatchInsertExecute.
inline QacResult runBatch(QacStatement* s, std::vector<BatchColumn>& cols)
{
    // Parameter ids count from 1. The columns are taken by reference because the execution below
    // reads their buffers.
    for (size_t c = 0; c < cols.size(); c++) {
        EXPECT_EQ(cols[c].bind(s, CodUint16(c + 1)), 0) << codGetLastErrorMsg();
    }
    // The first column sets the row count for the whole set, so the others must have at least as
    // many rows.
    s->attr.paramsetSize = cols.empty() ? 0 : CodUint32(cols[0].rows());
    return qacBatchInsertExecute(s);
}

// The batch packets the client sent, in order.
struct BatchPacket {
    unsigned cmd;
    bool moreData;
    uint64_t partId;
    std::string hex;
};

// Reads a little-endian number of up to 8 bytes from a hex dump; offsets count bytes, each two
// digits long. From "2C01" at byte 0 with width 2 it gives 0x2C + 0x01 * 256 = 300.
inline uint64_t leHex(const std::string& hex, size_t byte, size_t width)
{
    uint64_t v = 0;
    for (size_t i = 0; i < width; i++) {
        v |= uint64_t(std::stoul(hex.substr((byte + i) * 2, 2), nullptr, 16)) << (8 * i);
    }
    return v;
}

inline std::vector<BatchPacket> batchPackets(const ZorTestServer& server)
{
    std::vector<BatchPacket> out;
    bool inBatch = false;
    for (const TracedPacket& p : readTrace(server)) {
        // 48 digits are 24 bytes, just enough for the partition id in bytes 16 to 23. A server
        // packet or a shorter one ends the current batch, so a CMD_MORE_DATA after it is not
        // counted as batch data.
        if (!p.fromClient || p.hex.size() < 48) {
            inBatch = p.fromClient && inBatch && p.hex.size() >= 48;
            continue;
        }
        unsigned cmd = p.cmd();
        inBatch = cmd == CMD_BATCH_EXECUTE || (cmd == CMD_MORE_DATA && inBatch);
        if (inBatch) {
            out.push_back({cmd, (leHex(p.hex, 6, 1) & 1) != 0, leHex(p.hex, 16, 8), p.hex});
        }
    }
    return out;
}

// The partition id of the packet that carried each tag (absent: never sent).
inline std::map<std::string, uint64_t> partitionsOfTags(const ZorTestServer& server,
                                                        const std::vector<std::string>& tags)
{
    std::map<std::string, uint64_t> out;
    std::vector<BatchPacket> packets = batchPackets(server);
    for (const std::string& tag : tags) {
        std::string h = hexOf(tag);
        for (const BatchPacket& p : packets) {
            // The search starts behind the 24 head bytes. It covers the server's whole trace, and
            // the last packet with the tag wins, so a tag has to be unique across tests that share
            // a server.
            if (p.hex.find(h, 48) != std::string::npos) {
                out[tag] = p.partId;
            }
        }
    }
    return out;
}

// The partition number fills the upper 32 bits and the subpartition the lower. Without a
// subpartition the lower half is all ones: partIdOf(1) is 0x1FFFFFFFF, partIdOf(1, 2) is
// 0x100000002.
inline uint64_t partIdOf(uint64_t part, uint64_t sub = 0xFFFFFFFFull)
{
    return (part << 32) | sub;
}

#endif  // TESTS_CLI_BATCH_BATCH_ROWS_H
