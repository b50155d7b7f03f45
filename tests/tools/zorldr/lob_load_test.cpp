// Whole loads of CLOB and BLOB columns from LOB files into zortestd, read back byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "loader_server_fixture.h"
#include "loader_support.h"

namespace {

using ldrtest::LoaderRun;

// Loads CLOB and BLOB columns through the whole tool and asks the server for the result. Each test
// writes a CSV file and the LOB files it names, runs the control text from control, then checks
// the run's status and output, the bad file, the log and the rows. The helpers lob and names read
// the table over connections of their own, not the loader's. kPiece, 2 MiB, is the size the large
// values are built around: exactly one piece, or somewhat more than one or two.
const size_t kPiece = 2097152;

// Gives each test an empty table of two plain and two LOB columns. The table has no unique key, so
// a test that loads the same ids twice has to delete the rows itself.
class LobLoad : public ldrtest::LoaderOnServer {
protected:
    void SetUp() override
    {
        LoaderOnServer::SetUp();
        // The drop clears a table left by a run that ended before its TearDown; IF EXISTS lets it
        // pass when there is none.
        sql({"DROP TABLE IF EXISTS lob_load", "CREATE TABLE lob_load (id INTEGER, name VARCHAR(20), c CLOB, b BLOB)"});
    }
    void TearDown() override
    {
        sql({"DROP TABLE IF EXISTS lob_load"});
        LoaderOnServer::TearDown();
    }
    static std::string control(const std::string& options = "")
    {
        // A line has four fields for the five names: id, name, the specifier of c, and a file name
        // read into f. The filler f is no column of the table; b takes the whole file that f names
        // and has no field of its own.
        return "LOAD DATA " + options +
               " INFILE 'a.csv' BADFILE 'a.bad' INTO TABLE lob_load (id, name, c LLS, f FILLER, b LOBFILE(f))";
    }
    // The value of a LOB column of one row; none when null or when the row is missing.
    static std::optional<std::string> lob(int id, const std::string& column)
    {
        ZorLdrHandle h{};
        connect(&h);
        std::optional<std::string> value;
        bool clob = column == "c";
        QacUint32 type = clob ? QAC_SQLT_CLOB : QAC_SQLT_BLOB;
        QacLobLocator* loc = nullptr;
        QacInt32 indicator = 0;
        QacUint32 fetched = 0;
        std::string query = "SELECT " + column + " FROM lob_load WHERE id = " + std::to_string(id);
        EXPECT_EQ(qacLobDescAlloc(h.conn, type, &loc), 0);
        // The column is bound to an array of one locator pointer, not to a data buffer; the
        // value's bytes are read through that locator afterwards.
        QacLobLocator* slot[1] = {loc};
        if (qacDirectExecute(h.stmt, query.c_str(), -2) != 0 ||
            qacBindColumn(h.stmt, 0, type, slot, 8, &indicator) != 0 || qacFetch(h.stmt, &fetched) != 0) {
            // The caller then gets none, just as for a null value, but the recorded failure still
            // fails the test.
            ADD_FAILURE() << query << ": " << codGetLastErrorMsg();
        } else if (fetched == 1 && indicator != -1) {
            std::string back;
            std::vector<char> buf(1 << 20);
            // No position is passed, so each read must carry on where the last one stopped. A read
            // of 0 bytes marks the end; the guard ends the loop after 64 reads of at most 1 MiB if
            // that never comes.
            for (int guard = 0; guard < 64; guard++) {
                CodUint64 got = buf.size();
                if (qacLobRead(h.conn, loc, &got, buf.data(), buf.size()) != 0) {
                    ADD_FAILURE() << codGetLastErrorMsg();
                    break;
                }
                if (got == 0) {
                    break;
                }
                back.append(buf.data(), got);
            }
            // Set even when nothing was read, so an empty value comes back as an empty string and
            // stays distinct from null.
            value = back;
        }
        // The descriptor was allocated on this connection, so it is freed before the disconnect.
        qacLobDescFree(loc, type);
        ldrDisconnect(&h, COD_TRUE);
        return value;
    }
    // Puts all rows into one string such as "1=one 2=two ", with a space after each, so a single
    // comparison finds missing, extra and changed rows. ORDER BY makes the text independent of the
    // order of loading.
    static std::string names()
    {
        ZorLdrHandle h{};
        connect(&h);
        std::string out;
        char name[32];
        QacInt32 id = 0;
        QacUint32 fetched = 0;
        if (qacDirectExecute(h.stmt, "SELECT id, name FROM lob_load ORDER BY id", -2) != 0 ||
            qacBindColumn(h.stmt, 0, QAC_SQLT_INTEGER, &id, sizeof(id), nullptr) != 0 ||
            qacBindColumn(h.stmt, 1, QAC_SQLT_VARCHAR, name, sizeof(name), nullptr) != 0) {
            ADD_FAILURE() << codGetLastErrorMsg();
        }
        while (qacFetch(h.stmt, &fetched) == 0 && fetched == 1) {
            out += std::to_string(id) + "=" + name + " ";
        }
        ldrDisconnect(&h, COD_TRUE);
        return out;
    }
};

// A text of multibyte characters where every 2 MiB boundary of the file falls inside a character.
std::string bigText(size_t size)
{
    std::string text;
    text.reserve(size);
    // Seven steps add one three-byte character and six pairs of letters, 3 + 6 * 2 = 15 bytes, and
    // then the pattern repeats.
    for (size_t i = 0; text.size() < size; i++) {
        text += (i % 7 == 0) ? "\xE4\xB8\xAD" : "ab";
    }
    text.resize(size);
    // The resize cuts by bytes and may split a character. Trailing continuation and lead bytes are
    // dropped until the text ends in an ASCII letter, so the result can be shorter than size.
    while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(text.back()) >= 0xC0) {
        text.pop_back();
    }
    // a character that starts one byte before the first boundary
    text.replace(kPiece - 1, 3, "\xE4\xB8\xAD");
    return text;
}

// Six of the seven lines load and one fails, so the run ends with status 1 although rows were
// stored. Offsets count from 1: "hello world" has 11 bytes, so 1.5 gives "hello" and 12.0 is the
// empty range just after the end.
TEST_F(LobLoad, ClobAndBlobFromLocationSpecifiersAndLobFilesInBothModes)
{
    std::string big = bigText(2 * kPiece + 12345);
    std::string exact(kPiece, 'x');
    // The length is given because the bytes start with a NUL; without it the string would end
    // there and be empty.
    std::string binary("\x00\x01\xFF\x80zz\x00", 7);
    for (const char* mode : {"MODE=BASIC", "MODE=BATCH"}) {
        SCOPED_TRACE(mode);
        // Both modes load the same ids, so the rows of the first pass must go before the second.
        sql({"DELETE FROM lob_load"});
        write("lob/c.dat", "hello world");
        write("lob/big.txt", big);
        write("lob/exact.txt", exact);
        write("lob/b.bin", binary);
        write("lob/empty.bin", "");
        write("a.csv",
              "1,one,lob/c.dat.1.5/,lob/b.bin\n"           // the first 5 bytes
              "2,two,lob/c.dat.0.9999/,lob/empty.bin\n"     // offset 0 from the start, length capped
              "3,three,lob/none.dat.1.-1/,lob/b.bin\n"      // null, the file is never opened
              "4,four,lob/big.txt.1.99999999/,lob/b.bin\n"  // three pieces
              "5,five,lob/c.dat.12.0/,lob/exact.txt\n"      // empty at the end; one exact piece of BLOB
              "6,six,lob/exact.txt.1.2097152/,lob/b.bin\n"  // a CLOB of exactly one piece
              "7,seven,lob/c.dat.7.3/,lob/missing.bin\n");  // the LOB file is missing: only this row
        // With three rows to a batch, the seven lines do not fit into one, and the bad line comes
        // after six good ones.
        LoaderRun r = load(control(), {mode, "BATCH_SIZE=3"});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("6 rows successfully loaded."), std::string::npos) << r.output;
        EXPECT_EQ(lob(1, "c"), "hello");
        EXPECT_EQ(lob(1, "b"), binary);
        EXPECT_EQ(lob(2, "c"), "hello world");
        EXPECT_EQ(lob(2, "b"), "");
        EXPECT_EQ(lob(3, "c"), std::nullopt);
        EXPECT_EQ(lob(3, "b"), binary);
        std::optional<std::string> back = lob(4, "c");
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->size(), big.size());
        // Compared as a plain truth value, so a mismatch does not print over four million bytes;
        // the size check before it shows a wrong length.
        EXPECT_TRUE(*back == big);
        EXPECT_EQ(lob(5, "c"), "");
        std::optional<std::string> exactBlob = lob(5, "b");
        EXPECT_TRUE(exactBlob.has_value() && *exactBlob == exact);
        std::optional<std::string> exactClob = lob(6, "c");
        EXPECT_TRUE(exactClob.has_value() && *exactClob == exact);
        EXPECT_EQ(names(), "1=one 2=two 3=three 4=four 5=five 6=six ");
        // The line is kept as it was read, and only once in the second pass too, so nothing is
        // left over from the first.
        EXPECT_EQ(read("a.bad"), "7,seven,lob/c.dat.7.3/,lob/missing.bin\n");
        std::string log = read("a.log");
        EXPECT_NE(log.find("lob/missing.bin"), std::string::npos) << log;
    }
}

// A location specifier whose offset lies past the end of its file with length 0 loads an empty
// value, whatever the size of the offset; a non-zero length makes only its line bad.
TEST_F(LobLoad, AnOffsetPastTheEndLoadsAnEmptyValue)
{
    write("lob/c.dat", "hello world");
    write("lob/b.bin", "B");
    // The file has 11 bytes. The offsets are 12, then 2^63 + 1, which no signed 64-bit number
    // holds, then 2^64 - 1, the largest unsigned one. The last two lines differ in the length
    // alone.
    write("a.csv",
          "1,one,lob/c.dat.12.0/,lob/b.bin\n"
          "2,two,lob/c.dat.9223372036854775809.0/,lob/b.bin\n"
          "3,three,lob/c.dat.18446744073709551615.0/,lob/b.bin\n"
          "4,four,lob/c.dat.18446744073709551615.1/,lob/b.bin\n");
    LoaderRun r = load(control(), {"MODE=BATCH"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("3 rows successfully loaded."), std::string::npos) << r.output;
    EXPECT_EQ(names(), "1=one 2=two 3=three ");
    // The BLOB is checked as well, since an empty value must not disturb the column beside it.
    for (int id = 1; id <= 3; id++) {
        EXPECT_EQ(lob(id, "c"), "") << id;
        EXPECT_EQ(lob(id, "b"), "B") << id;
    }
    EXPECT_EQ(read("a.bad"), "4,four,lob/c.dat.18446744073709551615.1/,lob/b.bin\n");
    std::string log = read("a.log");
    EXPECT_NE(log.find("failed to read lob file"), std::string::npos) << log;
}

// Invalid character data rejects only its row; the rows beside it in the slot keep their values.
TEST_F(LobLoad, InvalidClobDataRejectsOnlyItsRow)
{
    // Every byte is a UTF-8 continuation byte with no lead byte before it, and the value is ten
    // bytes longer than one piece.
    write("lob/bad.txt", std::string(kPiece + 10, '\x80'));
    write("lob/c.dat", "abcdef");
    write("lob/b.bin", "B");
    write("a.csv",
          "1,one,lob/c.dat.1.2/,lob/b.bin\n"
          "2,two,lob/bad.txt.1.99999999/,lob/b.bin\n"
          "3,three,lob/c.dat.3.2/,lob/b.bin\n"
          "4,four,lob/c.dat.5.2/,lob/b.bin\n");
    for (const char* mode : {"MODE=BASIC", "MODE=BATCH"}) {
        SCOPED_TRACE(mode);
        sql({"DELETE FROM lob_load"});
        // A batch of four holds all the lines, so the bad row has good rows on both sides of it in
        // the same batch.
        LoaderRun r = load(control(), {mode, "BATCH_SIZE=4"});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("3 rows successfully loaded."), std::string::npos) << r.output;
        EXPECT_EQ(names(), "1=one 3=three 4=four ");
        EXPECT_EQ(lob(1, "c"), "ab");
        EXPECT_EQ(lob(3, "c"), "cd");
        EXPECT_EQ(lob(4, "c"), "ef");
        EXPECT_EQ(lob(4, "b"), "B");
        EXPECT_EQ(read("a.bad"), "2,two,lob/bad.txt.1.99999999/,lob/b.bin\n");
        std::string log = read("a.log");
        // The first line takes 31 bytes with its newline, so the second starts at byte 32, counted
        // from 1.
        EXPECT_NE(log.find("infile a.csv offset 32 is rejected by table LOB_LOAD because\n"
                           "clob data is invalid with charset UTF8.\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("  1 rows not loaded due to data errors."), std::string::npos) << log;
    }
}

// Both lines name b.bin, so a file read twice must still be removed without an error; the CSV file
// itself goes too.
TEST_F(LobLoad, DeleteRemovesTheLobFilesReadAfterASuccessfulLoad)
{
    write("lob/c.dat", "abcdef");
    write("lob/b.bin", "B");
    write("lob/kept.dat", "never read");
    write("a.csv",
          "1,one,lob/c.dat.1.2/,lob/b.bin\n"
          "2,two,lob/kept.dat.1.-1/,lob/b.bin\n");
    LoaderRun r = load(control(), {"DELETE=TRUE"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(names(), "1=one 2=two ");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lob/c.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lob/b.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/a.csv"));
    // a null specifier reads no file, so its file stays
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/lob/kept.dat"));
}

// Id 2 is already in the table under a unique index, so the second CSV line is refused after the
// first was read. Even the files of that good first line must stay.
TEST_F(LobLoad, AFailedLoadDeletesNoLobFile)
{
    write("lob/c.dat", "abcdef");
    write("lob/b.bin", "B");
    write("a.csv", "1,one,lob/c.dat.1.2/,lob/b.bin\n2,two,lob/c.dat.1.2/,lob/b.bin\n");
    // the bad-row limit of 0 ends the load at the first refused row
    sql({"CREATE UNIQUE INDEX lob_load_id ON lob_load(id)", "INSERT INTO lob_load (id) VALUES (2)"});
    LoaderRun r = load(control("OPTIONS(ERRORS=0)"), {"DELETE=TRUE"});
    EXPECT_NE(r.output.find("bad rows number exceed limit"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/lob/c.dat"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/lob/b.bin"));
}

}  // namespace
