// Export, load back with zorldr, export again: a table of every loadable type with CLOB and BLOB
// columns in LOB side files comes out of the second table byte for byte as out of the first.
#include <gtest/gtest.h>

#include "rowdump_support.h"
#include "tools/zorldr/loader_support.h"

namespace {

using rdtest::DumpRun;
using rdtest::login;
using rdtest::runDump;
using rdtest::Session;

const char* const kColumns =
    "(k INTEGER, ti TINYINT, si SMALLINT, bi BIGINT, uti UTINYINT, usi USMALLINT, ui UINTEGER, ubi UBIGINT, "
    "bo BOOLEAN, fl FLOAT, db DOUBLE, nm NUMBER(12,3), dt DATE, ts TIMESTAMP, tm TIME, bt BIT(8), ch CHAR(6), "
    "vc VARCHAR(40), rw RAW(8), c CLOB, b BLOB)";

const char* const kFields = "k, ti, si, bi, uti, usi, ui, ubi, bo, fl, db, nm, dt, ts, tm, bt, ch, vc, rw, c LLS, b LLS";

// Limits (a RAW value of its full declared length), enclosures, separators and line feeds inside
// values, nulls, empty values. (The test server keeps integers in 64 signed bits, so UBIGINT goes
// no higher than BIGINT here.)
const char* const kRows[] = {
    "(1, -128, -32768, -9223372036854775808, 0, 0, 0, 0, TRUE, 1.5, -2.25, 123456789.125, DATE '2020-01-02', "
    "TIMESTAMP '2021-03-04 05:06:07.123456', '23:59:58', 5, 'ab', 'a\"b|c', '0123456789ABCDEF', 'ten bytes!', '00FF10')",
    "(2, 127, 32767, 9223372036854775807, 255, 65535, 4294967295, 9223372036854775807, FALSE, -0.125, 1e300, "
    "-0.001, DATE '1999-12-31', TIMESTAMP '1970-01-01 00:00:00', '00:00:00', 255, '   ', 'line\nfeed \xE4\xB8\xAD', "
    "'00', 'multi \xE4\xB8\xAD\xE6\x96\x87 \"quoted\"|\nline', 'ABCDEF0123')",
    "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "NULL, NULL)",
    "(4, 0, 0, 0, 1, 1, 1, 1, TRUE, 0, 0, 0, DATE '2000-02-29', TIMESTAMP '2000-02-29 12:00:00.5', '12:00:00', 0, "
    "'x', '', '', '', '')",
};

class RoundTripDir : public rdtest::DumpDir {
protected:
    // Folders of their own for the two exports: the side files' numbers start again in each.
    std::string folder(const std::string& name)
    {
        std::string p = dir_ + "/" + name;
        std::filesystem::create_directory(p);
        return p;
    }
    // The LOB side files of a folder (the loader's logs lie beside them).
    static std::vector<std::string> sideFiles(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            std::string name = e.path().filename().string();
            if (name.rfind("LOB", 0) == 0) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

class RowDumpRoundTrip : public RoundTripDir, public ::testing::WithParamInterface<bool> {};

TEST_P(RowDumpRoundTrip, ExportLoadExportGivesTheSameBytes)
{
    bool emptyAsNull = GetParam();
    std::string src = emptyAsNull ? "rt_src_n" : "rt_src_e";
    std::string dst = emptyAsNull ? "rt_dst_n" : "rt_dst_e";
    Session s;
    s.exec("CREATE TABLE " + src + " " + kColumns);
    s.exec("CREATE TABLE " + dst + " " + kColumns);
    for (const char* row : kRows) {
        s.exec("INSERT INTO " + src + " VALUES " + row);
    }
    // LOB values longer than the pieces both sides read and write them in, multibyte characters
    // across every 2 MiB boundary of the text.
    std::string text, hex;
    for (size_t i = 0; text.size() < (5u << 20) / 2; i++) {
        text += i % 5 == 0 ? "\xE4\xB8\xAD" : "a";
    }
    for (size_t i = 0; i < (5u << 20) / 2; i++) {
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[(i * 7) % 16];
        hex += digits[(i * 13 + 5) % 16];
    }
    s.exec("INSERT INTO " + src + " (k, c, b) VALUES (5, '" + text + "', '" + hex + "')");
    std::string flag = emptyAsNull ? "TRUE" : "FALSE";

    std::string first = folder("first");
    DumpRun r = runDump(login({"-T", src, "-O", "DEMO", "-F", first, "--EMPTY-STRING-AS-NULL", flag, "--LOB", "LLS"}));
    ASSERT_EQ(r.result, 0) << r.output;

    // The loader reads the CSV file and its side files where the export left them.
    std::string control = "LOAD DATA INFILE '" + src +
                          "' WITH EMBEDDED FIELDS TERMINATED BY '|' OPTIONALLY ENCLOSED BY '\"' BADFILE '" + dir_ +
                          "/rt.bad' INTO TABLE " + dst + " (" + kFields + ")";
    std::ofstream(dir_ + "/rt.ctl") << control;
    pid_t pid = ldrtest::startLoader(first,
                                     {"DEMO/demo@" + rdtest::host(), "CONTROL_FILE=" + dir_ + "/rt.ctl",
                                      "EMPTY_STRING_AS_NULL=" + flag,
                                      // both ways of inserting, one with each null rule
                                      emptyAsNull ? "MODE=BATCH" : "MODE=BASIC"},
                                     {}, dir_ + "/ldr.out");
    ldrtest::LoaderRun load = ldrtest::finishLoader(pid, dir_ + "/ldr.out");
    ASSERT_EQ(load.status, 0) << load.output << rdtest::readAll(first + "/" + src + ".log")
                              << rdtest::readAll(first + "/" + src);
    EXPECT_NE(load.output.find("5 rows successfully loaded."), std::string::npos) << load.output;

    std::string second = folder("second");
    r = runDump(login({"-T", dst, "-O", "DEMO", "-F", second, "--EMPTY-STRING-AS-NULL", flag, "--LOB", "LLS"}));
    ASSERT_EQ(r.result, 0) << r.output;

    std::string csv = rdtest::readAll(first + "/" + src);
    EXPECT_EQ(rdtest::readAll(second + "/" + dst), csv);
    std::vector<std::string> sides = sideFiles(first);
    EXPECT_EQ(sideFiles(second), sides);
    for (const std::string& name : sides) {
        EXPECT_EQ(rdtest::readAll(second + "/" + name), rdtest::readAll(first + "/" + name)) << name;
    }
    EXPECT_EQ(sides.size(), 2u) << csv;
    EXPECT_NE(rdtest::readAll(second + "/LOB00000.ext").find(text), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EmptyStringAsNull, RowDumpRoundTrip, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "True" : "False"; });

// Separators and enclosures that numbers, truth values and bit strings are written with: a bare
// value holding one loaded back as other fields (a separator "." split 1.5 into 1 and 5, with
// success) or was refused as an incomplete enclosure.
struct PlainDelimiterCase {
    const char* name;
    const char* separator;
    const char* enclosure;
    const char* bitFormat;  // none: no BIT column, so that rows go straight into the stream
};

const PlainDelimiterCase kPlainDelimiterCases[] = {
    {"PointSeparator", ".", "\"", nullptr},
    {"PointSeparatorFieldByField", ".", "\"", "BINARY"},
    {"MinusSeparator", "-", "\"", "DECIMAL"},
    {"MinusEnclosure", "|", "-", "DECIMAL"},
    {"DigitEnclosure", "|", "1", nullptr},
    {"DigitEnclosureFieldByField", "|", "1", "BINARY"},
};

class PlainDelimiterRoundTrip : public RoundTripDir, public ::testing::WithParamInterface<PlainDelimiterCase> {};

TEST_P(PlainDelimiterRoundTrip, BareValuesComeBackUnchanged)
{
    const PlainDelimiterCase& c = GetParam();
    std::string src = std::string("pd_src_") + c.name;
    std::string dst = std::string("pd_dst_") + c.name;
    std::string bit = c.bitFormat != nullptr ? ", bt" : "";
    std::string columns = "(k INTEGER, nm NUMBER(12,3), db DOUBLE, bi BIGINT, bo BOOLEAN, vc VARCHAR(20)" +
                          (c.bitFormat != nullptr ? std::string(", bt BIT(8))") : ")");
    Session s;
    s.exec("CREATE TABLE " + src + " " + columns);
    s.exec("CREATE TABLE " + dst + " " + columns);
    const char* const rows[][2] = {
        {"1, 1.5, -2.25, -7, TRUE, 'x-1.5'", ", 5"},
        {"-10, -0.001, 1e10, 11, FALSE, NULL", ", 255"},
        {"111, NULL, NULL, NULL, NULL, '1'", ", NULL"},
    };
    for (const auto& row : rows) {
        s.exec("INSERT INTO " + src + " VALUES (" + row[0] + (c.bitFormat != nullptr ? row[1] : "") + ")");
    }

    std::string odd = folder("odd");
    std::string bitFormat = c.bitFormat != nullptr ? c.bitFormat : "BINARY";
    DumpRun r = runDump(login({"-T", src, "-O", "DEMO", "-F", odd, "--FIELDS-TERMINATED-BY", c.separator,
                               "--FIELDS-ENCLOSED-BY", c.enclosure, "--BIT-FORMAT", bitFormat}));
    ASSERT_EQ(r.result, 0) << r.output;
    std::string control = "LOAD DATA INFILE '" + src + "' WITH EMBEDDED FIELDS TERMINATED BY '" + c.separator +
                          "' OPTIONALLY ENCLOSED BY '" + c.enclosure + "' BADFILE '" + dir_ + "/pd.bad' INTO TABLE " +
                          dst + " (k, nm, db, bi, bo, vc" + bit + ")";
    std::ofstream(dir_ + "/pd.ctl") << control;
    pid_t pid = ldrtest::startLoader(odd,
                                     {"DEMO/demo@" + rdtest::host(), "CONTROL_FILE=" + dir_ + "/pd.ctl",
                                      "BIT_FORMAT=" + bitFormat},
                                     {}, dir_ + "/ldr.out");
    ldrtest::LoaderRun load = ldrtest::finishLoader(pid, dir_ + "/ldr.out");
    std::string written = rdtest::readAll(odd + "/" + src);
    ASSERT_EQ(load.status, 0) << load.output << rdtest::readAll(odd + "/" + src + ".log") << written;

    // Both tables written with the plain options: the same rows, value for value.
    std::string first = folder("first");
    std::string second = folder("second");
    ASSERT_EQ(runDump(login({"-T", src, "-O", "DEMO", "-F", first})).result, 0);
    ASSERT_EQ(runDump(login({"-T", dst, "-O", "DEMO", "-F", second})).result, 0);
    EXPECT_EQ(rdtest::readAll(second + "/" + dst), rdtest::readAll(first + "/" + src)) << written;
}

INSTANTIATE_TEST_SUITE_P(Delimiters, PlainDelimiterRoundTrip, ::testing::ValuesIn(kPlainDelimiterCases),
                         [](const ::testing::TestParamInfo<PlainDelimiterCase>& p) { return p.param.name; });

}  // namespace
