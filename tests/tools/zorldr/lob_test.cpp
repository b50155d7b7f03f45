// Outline LOB columns on the reader side: LOB-file and location-specifier fields resolved against
// the CSV file's folder into a file name and a byte range, null and empty values, malformed
// specifiers, and the names of the LOB files read, each kept once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ldr_lob.h"
#include "row_decode_fixture.h"

namespace {

using ldrtest::TableCol;

class LobDecode : public ldrtest::RowDecodeTest {
protected:
    LobDecode()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zorldr_lob_XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
        std::filesystem::create_directory(dir_ + "lob");
        write("lob/L.dat", std::string(4096, 'x'));
        write("empty.dat", "");
    }
    ~LobDecode() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void write(const std::string& name, const std::string& content)
    {
        std::ofstream(dir_ + name, std::ios::binary) << content;
    }
    // The table (A VARCHAR, B CLOB, C BLOB) by the clause; lines come from a file in dir_.
    void setLobTable(const std::string& clause)
    {
        setTable(clause, {{"A", DTYPE_VARCHAR}, {"B", DTYPE_CLOB}, {"C", DTYPE_BLOB}});
        lines_.ctrl.fileCtrl.fileDir = dir_.data();
    }
    const LdrLobMeta& lob(CodUint32 l) const { return meta_->lobMeta[l]; }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (CodUint32 i = 0; i < meta_->outLineLobFiles->count; i++) {
            names.emplace_back(static_cast<const char*>(listGet(meta_->outLineLobFiles, i)));
        }
        return names;
    }

    std::string dir_;
};

struct LlsCase {
    std::string field;
    CodUint8 nullLobFormat;
    std::string error;  // empty: resolved
    bool isNull;
    CodInt64 offset;
    CodInt64 size;
};

TEST_F(LobDecode, LocationSpecifiersResolveToRangesInTheFile)
{
    const std::string bad = "ZOR-4955 lob location specifier for column B invalid offset or length";
    const LlsCase cases[] = {
        {"lob/L.dat.1.2048/", 0, "", false, 0, 2048},
        {"lob/L.dat.0.2048/", 0, "", false, 0, 2048},
        {"lob/L.dat.3.10/", 0, "", false, 2, 12},
        {"lob/L.dat. 3 . 010 /", 0, "", false, 2, 12},
        {"lob/L.dat..5/", 0, "", false, 0, 5},
        {"lob/L.dat.1.2048.x/ignored", 0, "", false, 0, 2048},
        // Lengths stop at the end of the file; a range from its end is empty only with length 0.
        {"lob/L.dat.4000.500/", 0, "", false, 3999, 4096},
        {"lob/L.dat.4097.0/", 0, "", false, 4096, 0},
        {"lob/L.dat.9000.0/", 0, "", false, 8999, 0},
        {"lob/L.dat.2.0/", 0, "", false, 1, 0},
        {"lob/L.dat.4097.1/", 0,
         "ZOR-4954 failed to read lob file " + dir_ + "lob/L.dat by lob location specifier for column B", false, 0, 0},
        // Length -1 is a null value, the file is not even looked at; 4294967295 only with
        // NULL_LOB_FORMAT_SIZE=1.
        {"lob/none.dat.1.-1/", 0, "", true, 0, 0},
        {"lob/none.dat.1.-001/", 0, "", true, 0, 0},
        {"lob/none.dat.1.4294967295/", 1, "", true, 0, 0},
        {"lob/L.dat.1.4294967295/", 0, "", false, 0, 4096},
        {"lob/none.dat.1.2/", 0, "ZOR-313", false, 0, 0},
        // Malformed specifiers.
        {"a.b/", 0, bad, false, 0, 0},
        {"lob/L.dat.1.2", 0, bad, false, 0, 0},
        {"ab/c.d.1.2", 0, bad, false, 0, 0},
        {"lob/Ldat.1.2/", 0, bad, false, 0, 0},
        {"lob/L.dat.1/", 0, bad, false, 0, 0},
        {"lob/L.dat.x.2/", 0, bad, false, 0, 0},
        {"lob/L.dat.1.-2/", 0, bad, false, 0, 0},
        {"lob/L.dat.1.2x/", 0, bad, false, 0, 0},
        // Names: never outside the folder, never longer than a path may be.
        {"lob/../lob/L.dat.1.2/", 0, "ZOR-302", false, 0, 0},
        {std::string(300, 'n') + ".dat.1.2/", 0, "ZOR-302", false, 0, 0},
    };
    for (const LlsCase& c : cases) {
        SCOPED_TRACE(c.field);
        setLobTable("(a, b LLS)");
        meta_->loadAttr.nullLobFormat = c.nullLobFormat;
        CodResult rc = decode("r," + c.field + "\n");
        if (!c.error.empty()) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(error().rfind(c.error, 0), 0u) << error();
            continue;
        }
        ASSERT_EQ(rc, 0) << error();
        EXPECT_EQ(value(1).isNull, c.isNull);
        EXPECT_EQ(value(1).type, DTYPE_CLOB);
        if (c.isNull) {
            EXPECT_TRUE(files().empty());
            continue;
        }
        EXPECT_EQ(std::string(lob(0).fileName), dir_ + "lob/L.dat");
        EXPECT_EQ(lob(0).offset, c.offset);
        EXPECT_EQ(lob(0).size, c.size);
        EXPECT_EQ(files(), std::vector<std::string>{dir_ + "lob/L.dat"});
    }
}

// An offset at or beyond the end of the file gives an empty value with length 0 and error 4954
// with any other length, however large the offset: the range read from it is always empty, never
// one that starts before the file.
TEST_F(LobDecode, OffsetsPastTheEndOfTheFileGiveAnEmptyValue)
{
    const std::string failed =
        "ZOR-4954 failed to read lob file " + dir_ + "lob/L.dat by lob location specifier for column B";
    for (const std::string offset : {"4097", "9223372036854775807", "9223372036854775808", "9223372036854775809",
                                     "18446744073709551615"}) {
        SCOPED_TRACE(offset);
        setLobTable("(a, b LLS)");
        ASSERT_EQ(decode("r,lob/L.dat." + offset + ".0/\n"), 0) << error();
        EXPECT_FALSE(value(1).isNull);
        EXPECT_GE(lob(0).offset, 0);
        EXPECT_LE(lob(0).size, lob(0).offset) << "empty";
        EXPECT_EQ(decode("r,lob/L.dat." + offset + ".1/\n"), -1);
        EXPECT_EQ(error(), failed);
    }
}

// A LOB-file field is the whole file, named relative to the CSV file's folder (the working folder
// has no such file); absolute names only unless LOB_PATH_RELATIVE.
TEST_F(LobDecode, LobFileFieldsTakeTheWholeFileFromTheCsvFolder)
{
    ASSERT_FALSE(std::filesystem::exists("lob/L.dat"));
    setLobTable("(a, f FILLER, b LOBFILE(f), c LLS)");
    ASSERT_EQ(decode(",lob/L.dat,empty.dat.1.0/\n"), 0) << error();
    EXPECT_FALSE(meta_->isRowNull);
    // The row carries each value's description, not its field.
    EXPECT_EQ(meta_->rowSize, 2 * LDR_LOB_META_SIZE);
    EXPECT_EQ(std::string(lob(0).fileName), dir_ + "lob/L.dat");
    EXPECT_EQ(lob(0).offset, 0);
    EXPECT_EQ(lob(0).size, 4096);
    EXPECT_EQ(value(2).type, DTYPE_BLOB);
    EXPECT_EQ(lob(1).offset, 0);
    EXPECT_EQ(lob(1).size, 0);
    ASSERT_EQ(decode("x,empty.dat,lob/L.dat.1.7/\n"), 0) << error();
    EXPECT_EQ(lob(0).size, 0);
    EXPECT_EQ(lob(1).size, 7);
    // Each file once, in the order first read.
    EXPECT_EQ(files(), (std::vector<std::string>{dir_ + "lob/L.dat", dir_ + "empty.dat"}));

    const std::string absolute = dir_ + "lob/L.dat";
    ASSERT_EQ(decode("x," + absolute + ",lob/L.dat.1.1/\n"), 0) << error();
    EXPECT_EQ(std::string(lob(0).fileName), absolute);
    meta_->loadAttr.isPathRelative = COD_TRUE;
    EXPECT_EQ(decode("x," + absolute + ",lob/L.dat.1.1/\n"), -1);
    EXPECT_EQ(error(), "ZOR-4961 the mode of lob path relative does not allow absolute lob path");
    EXPECT_EQ(decode("x,lob/L.dat," + absolute + ".1.1/\n"), -1);
    EXPECT_EQ(error(), "ZOR-4961 the mode of lob path relative does not allow absolute lob path");
    EXPECT_EQ(decode("x,none.dat,lob/L.dat.1.1/\n"), -1);
    EXPECT_EQ(error().rfind("ZOR-313 ", 0), 0u) << error();
    // A folder is no LOB file: its line's error, as a missing file's.
    EXPECT_EQ(decode("x,lob,lob/L.dat.1.1/\n"), -1);
    EXPECT_EQ(error(), "ZOR-313 failed to open file " + dir_ + "lob, errno 21, error message \"Is a directory\"");
}

// Empty fields fail whatever the setting of empty strings; a line of LOB values only is a row,
// one whose values are all null is discarded.
TEST_F(LobDecode, EmptyAndNullFields)
{
    for (CodBool emptyAsNull : {COD_TRUE, COD_FALSE}) {
        SCOPED_TRACE(emptyAsNull ? "EMPTY_STRING_AS_NULL TRUE" : "FALSE");
        params().emptyStringAsNull = emptyAsNull;
        setLobTable("(a, f FILLER, b LOBFILE(f), c LLS)");
        EXPECT_EQ(decode("x,,lob/L.dat.0.10/\n"), -1);
        EXPECT_EQ(error(), "ZOR-4952 the field that column B in table T references is empty");
        EXPECT_EQ(decode("x,empty.dat,\n"), -1);
        EXPECT_EQ(error(), "ZOR-4956 invalid lob location specifier");
        EXPECT_EQ(decode("x,\"\",lob/L.dat.0.10/\n"), -1);
        EXPECT_EQ(error(), "ZOR-4952 the field that column B in table T references is empty");
        ASSERT_EQ(decode(",empty.dat,lob/L.dat.0.10/\n"), 0) << error();
        EXPECT_FALSE(meta_->isRowNull);
        setLobTable("(a, c LLS)");
        ASSERT_EQ(decode(",lob/L.dat.0.-1/\n"), 0) << error();
        EXPECT_TRUE(meta_->isRowNull);
    }
}

// A split line's missing or empty outline LOB field: the error of its column's format, always a failure.
TEST_F(LobDecode, AnEmptyOutlineFieldOfASplitLineFailsByItsFormat)
{
    setLobTable("(a, f FILLER, b LOBFILE(f), c LLS)");
    auto def = [&](CodUint32 i) { return static_cast<LoadColumnDef*>(objArrayGet(table()->columnDefs, i)); };
    codCleanError();
    EXPECT_EQ(ldrProcNullOutLineLob(3, def(2), &info_), -1);
    EXPECT_EQ(error(), "ZOR-4952 the field that column B in table T references is empty");
    codCleanError();
    EXPECT_EQ(ldrProcNullOutLineLob(3, def(3), &info_), -1);
    EXPECT_EQ(error(), "ZOR-4956 invalid lob location specifier");
    codCleanError();
}

// The last reader's merge: every reader's names, each once, the readers' lists left as they were.
TEST_F(LobDecode, ReaderListsAreMergedOnce)
{
    const std::vector<std::vector<std::string>> names = {{"a", "b"}, {}, {"b", "c", "a"}};
    std::vector<ZorLdrMeta> metas(names.size());
    std::vector<ZorLdrReader> readers(names.size() + 1);
    for (size_t r = 0; r < names.size(); r++) {
        ASSERT_EQ(listCreate(ldrMemAllocCb, ma(), LDR_LOB_FILE_NAME_SIZE, &metas[r].outLineLobFiles), 0);
        for (const std::string& n : names[r]) {
            ASSERT_EQ(ldrCacheOutlineLobFile(metas[r].outLineLobFiles, n.c_str()), 0);
        }
        ASSERT_EQ(ldrCacheOutlineLobFile(metas[r].outLineLobFiles, "a"), 0);
        readers[r].meta = &metas[r];
    }
    LdrReaderCtx ctx{};
    ctx.count = static_cast<CodUint32>(readers.size());  // the last one never made its row record
    ctx.readers = readers.data();
    ASSERT_EQ(ldrCollectLobFiles(&ctx), 0);
    ASSERT_EQ(listCreate(ldrMemAllocCb, ma(), LDR_LOB_FILE_NAME_SIZE, &ctx.outLineLobFiles), 0);
    ASSERT_EQ(ldrCollectLobFiles(&ctx), 0);
    std::vector<std::string> merged;
    for (CodUint32 i = 0; i < ctx.outLineLobFiles->count; i++) {
        merged.emplace_back(static_cast<const char*>(listGet(ctx.outLineLobFiles, i)));
    }
    EXPECT_EQ(merged, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(metas[2].outLineLobFiles->count, 3u);
}

}  // namespace
