// The parameter registry: registration, look-ups by name and id, value changes and the load of
// a parameter file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "param/oxi_param.h"

namespace {

// Exercises a parameter registry through one fixture: SetUp registers two units of a section, the
// tests look up, change, load and save values, and TearDown destroys the context. Names and values
// travel as CodText, pointer plus length, which T builds over C strings and S turns back into
// strings for comparison. A system-level change passes through applySys, which records it in
// gApplied or refuses it, so a test can tell both what was stored and whether the callback ran.
// Refused registrations, changes and loads return -1 and leave an error whose code and text are
// compared.
CodText T(const char* s)
{
    // The result borrows s and leaves out the terminator: "PORT" gives length 4, and s must
    // outlive every use of it.
    return {const_cast<CodChar*>(s), static_cast<CodUint32>(strlen(s)), 0};
}

std::string S(const CodText& t)
{
    // Copies exactly len bytes, so the result does not depend on a terminating zero.
    return std::string(t.str, t.len);
}

std::string readAll(const std::string& path)
{
    // Binary mode keeps the bytes unchanged, so LoadAndSave can compare the whole file exactly.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Applied {
    std::vector<std::string> values;
    bool fail = false;
};
// Global because applySys is a plain function with no argument for test state; SetUp resets it so
// that no record or refusal reaches the next test.
Applied gApplied;

// Records the name as registered, not as the caller spelled it: setting "port" to 5236 leaves
// "PORT=5236". With fail set it raises an error and records nothing.
CodResult applySys(CodParamItem* item, const CodText* value, CodParamScope)
{
    if (gApplied.fail) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "refused by the host");
        return -1;
    }
    gApplied.values.push_back(S(item->name) + "=" + S(*value));
    return 0;
}

// Only its address matters here: ChangingValues checks that the look-up for LEVEL hands back this
// callback.
CodResult applySes(CodPointer, const CodText*)
{
    return 0;
}

// Section SYS: unit CORE with PORT, MODE and ZONE; unit LOG with LEVEL (session-changeable)
// and FIXED (no system-level change).
class ParamTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        gApplied = Applied{};
        codCreateParamCtx(&ctx_);
        // An id must equal the item's position in its unit's list, counted from 0;
        // RegistrationChecks has a mismatch refused.
        core_ = {item("CORE", "PORT", 0, "1688"), item("CORE", "MODE", 1, "auto"), item("CORE", "ZONE", 2, "")};
        log_ = {item("LOG", "LEVEL", 0, "INFO"), item("LOG", "FIXED", 1, "x")};
        // item() leaves setSesParam null, so LEVEL is the one fixture parameter with a session
        // callback.
        log_[0].setSesParam = applySes;
        log_[1].setSysParam = nullptr;
        ASSERT_EQ(codRegParamSectionUnit(&ctx_, core_.data(), core_.size()), 0);
        ASSERT_EQ(codRegParamSectionUnit(&ctx_, log_.data(), log_.size()), 0);
    }
    void TearDown() override
    {
        codDestroyParamCtx(&ctx_);
        CleanErrorTest::TearDown();
    }
    // Builds a SYS item with its own 16-byte value buffer. Tests copy the result and alter one
    // field to get a faulty variant; such a copy still points to the buffer of its source.
    CodParamItem item(const char* unit, const char* name, CodUint32 id, const char* def)
    {
        // The item keeps a raw pointer into this string while bufs_ goes on growing. libstdc++
        // stores up to 15 characters inside the string object, so 16 live on the heap and stay put
        // when the vector moves its strings. The 'z' filling makes the clearing at registration
        // visible.
        bufs_.emplace_back(16, 'z');
        CodParamItem it = {};
        it.section = T("SYS");
        it.unit = T(unit);
        it.name = T(name);
        it.id = id;
        it.defaultValue = T(def);
        // Length 0 means nothing is set yet; a read then gives the default, as with "1688" for
        // PORT.
        it.value = {bufs_.back().data(), 0, 0};
        it.bufSize = 16;
        it.setSysParam = applySys;
        return it;
    }
    std::string value(const char* name)
    {
        CodText v = {};
        // Lower case on purpose: the section is registered as "SYS", so each read also relies on
        // case being ignored.
        CodText section = T("sys");
        CodText n = T(name);
        EXPECT_EQ(codGetParamValueByName(&ctx_, &section, &n, &v), 0);
        return S(v);
    }

    CodParamCtx ctx_;
    // Owns the bytes that the items' value fields point to; as a member it outlives the context,
    // which TearDown destroys.
    std::vector<std::string> bufs_;
    std::vector<CodParamItem> core_;
    std::vector<CodParamItem> log_;
};

TEST_F(ParamTest, RegistrationChecks)
{
    struct Case {
        std::vector<CodParamItem> items;
        CodError code;
        const char* message;
    };
    CodParamItem a = item("U", "A", 0, "");
    CodParamItem b = item("U", "B", 1, "");
    CodParamItem otherSection = b;
    otherSection.section = T("DB");
    CodParamItem otherUnit = b;
    otherUnit.unit = T("V");
    CodParamItem badId = b;
    badId.id = 5;
    CodParamItem twiceInList = b;
    // Differs from "A" only in case and still counts as a duplicate; the message quotes the
    // spelling of the refused item.
    twiceInList.name = T("a");
    // PORT already exists in unit CORE, so a name must be unique across the units of a section,
    // not just within its own.
    CodParamItem registered = item("U", "port", 0, "");
    std::vector<Case> cases = {
        {{a, otherSection}, ERR_CMM_PARAMETER_INVALID_SECTION, "invalid section DB, expect SYS"},
        {{a, otherUnit}, ERR_CMM_PARAMETER_INVALID_UNIT, "invalid unit V, expect U"},
        {{a, badId}, ERR_CMM_PARAMETER_INVALID_ID, "parameter id 5 does not match with index 1"},
        {{a, twiceInList}, ERR_CMM_DUPLICATE_OBJECT, "duplicate a found"},
        {{registered}, ERR_CMM_DUPLICATE_OBJECT, "duplicate port found"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(codRegParamSectionUnit(&ctx_, k.items.data(), k.items.size()), -1);
        expectError(k.code, k.message);
    }
    // The item itself is valid; the count of 0 alone causes the refusal.
    EXPECT_EQ(codRegParamSectionUnit(&ctx_, &a, 0), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: parameter list is empty");
    EXPECT_EQ(codDArrayCount(&ctx_.paramItems), 5u);  // nothing of the refused units
    EXPECT_EQ(bufs_[0], std::string(16, '\0'));       // registration clears the value buffer
}

TEST_F(ParamTest, LookupsByNameAndId)
{
    CodText section = T("Sys");
    CodText name = T("mode");
    CodText unit = {};
    CodUint32 id = 0;
    ASSERT_EQ(codGetParamIdByName(&ctx_, &section, &name, &unit, &id), 0);
    // The unit comes back as registered, whatever case the caller used.
    EXPECT_EQ(S(unit), "CORE");
    EXPECT_EQ(id, 1u);
    CodText core = T("core");
    CodText found = {};
    ASSERT_EQ(codGetParamNameById(&ctx_, &section, &core, 2, &found), 0);
    EXPECT_EQ(S(found), "ZONE");
    ASSERT_EQ(codGetParamValueById(&ctx_, &section, &core, 0, &found), 0);
    EXPECT_EQ(S(found), "1688");

    // Id 3 of CORE lands on the next unit's first item: still not found.
    EXPECT_EQ(codGetParamNameById(&ctx_, &section, &core, 3, &found), -1);
    // The message quotes the caller's spelling, "Sys" and "core", unlike the successful look-ups,
    // which return registered names.
    expectError(ERR_CMM_PARAMETER_GET_ITEM_BY_ID, "failed to get parameter name by id of unit, section \"Sys\", "
                                                  "unit \"core\",  parameter id \"3\" does not exist");
    CodText none = T("NONE");
    CodParamItem* item = nullptr;
    EXPECT_EQ(codGetParamItemByName(&ctx_, &section, &none, &item), -1);
    expectError(ERR_CMM_PARAMETER_GET_ITEM_BY_NAME,
                "failed to get parameter item by name, section \"Sys\", parameter \"NONE\" does not exist");
    CodText db = T("DB");
    EXPECT_EQ(codGetParamItemByName(&ctx_, &db, &name, &item), -1);
    codCleanError();
}

TEST_F(ParamTest, ChangingValues)
{
    CodText section = T("SYS");
    CodText port = T("port");
    CodText v = T("5236");
    ASSERT_EQ(codSetParamValueByName(&ctx_, &section, &port, &v, COD_PARAM_SCOPE_MEMORY), 0);
    EXPECT_EQ(value("PORT"), "5236");
    // One entry shows that the callback ran exactly once for the change.
    EXPECT_EQ(gApplied.values, std::vector<std::string>{"PORT=5236"});

    // Checked before the host applies anything.
    struct Case {
        const char* name;
        // A std::string rather than a C string, so that a case can hold a zero byte inside the
        // value. The 17 nines are one more than the 16-byte buffer.
        std::string value;
        CodParamScope scope;
        CodError code;
        std::string message;
    } cases[] = {
        {"PORT", std::string(17, '9'), COD_PARAM_SCOPE_MEMORY, ERR_CMM_PARAMETER_INVALID_VALUE,
         "the value of parameter PORT is invalid, " + std::string(17, '9')},
        {"PORT", "1\n[DB]", COD_PARAM_SCOPE_MEMORY, ERR_CMM_PARAMETER_INVALID_VALUE,
         "the value of parameter PORT is invalid, 1\n[DB]"},
        {"PORT", std::string("1\0", 2), COD_PARAM_SCOPE_MEMORY, ERR_CMM_PARAMETER_INVALID_VALUE,
         "the value of parameter PORT is invalid, 1"},
        {"PORT", "7", COD_PARAM_SCOPE_SPFILE, ERR_CMM_PARAMETER_INI_NOT_LOAD,
         "ini file has not been loaded, please load ini file first"},
        {"FIXED", "y", COD_PARAM_SCOPE_MEMORY, ERR_CMM_SET_SYSTEM_PARAMETER,
         "parameter \"FIXED\" cannot be modified on system level"},
    };
    for (const Case& k : cases) {
        CodText n = T(k.name);
        // Built from size() because T would stop at the first zero: the value "1\0" has length 2
        // here, but T would make it 1 and the case would pass as a plain "1".
        CodText val = {const_cast<CodChar*>(k.value.data()), static_cast<CodUint32>(k.value.size()), 0};
        EXPECT_EQ(codSetParamValueByName(&ctx_, &section, &n, &val, k.scope), -1) << k.message;
        EXPECT_EQ(codGetErrorCode(), k.code);
        EXPECT_EQ(std::string(codGetLastErrorMsg()), k.message);
        codCleanError();
    }
    // Still the single entry from the first change, so none of the refused cases reached applySys.
    EXPECT_EQ(gApplied.values.size(), 1u);
    EXPECT_EQ(value("PORT"), "5236");

    gApplied.fail = true;
    CodText mode = T("MODE");
    EXPECT_EQ(codSetParamValueByName(&ctx_, &section, &mode, &v, COD_PARAM_SCOPE_MEMORY), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: refused by the host");
    // The callback's refusal leaves the old value in force, here the default.
    EXPECT_EQ(value("MODE"), "auto");

    // The load refuses a value that is already set.
    gApplied.fail = false;
    // The value equals the current one, yet with the INIT scope the change is refused because PORT
    // was set before.
    EXPECT_EQ(codSetParamValueByName(&ctx_, &section, &port, &v, COD_PARAM_SCOPE_MEMORY | COD_PARAM_SCOPE_INIT), -1);
    expectError(ERR_CMM_PARAMETER_REPEAT_SET, "parameter PORT cannot be set repeatedly");

    CodSetSesParam cb = nullptr;
    CodText level = T("level");
    ASSERT_EQ(codGetSesParamCb(&ctx_, &section, &level, &cb), 0);
    EXPECT_EQ(cb, applySes);
    EXPECT_EQ(codGetSesParamCb(&ctx_, &section, &port, &cb), -1);
    expectError(ERR_CMM_SET_SESSION_PARAMETER, "parameter \"PORT\" cannot be modified on session level");
}

TEST_F(ParamTest, TimeZoneValues)
{
    const char* saved = getenv("TZ");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    std::string keep = saved != nullptr ? saved : "";
    // POSIX TZ offsets count westwards, so "UTC-05:45" lies east of UTC: 5 * 60 + 45 = 345
    // minutes.
    setenv("TZ", "UTC-05:45", 1);
    tzset();
    CodText section = T("SYS");
    CodText core = T("CORE");
    CodInt16 bias = 0;
    ASSERT_EQ(codGetParamTimezoneById(&ctx_, &section, &core, 2, &bias), 0);
    EXPECT_EQ(bias, 345);  // empty: the process's own offset
    CodText zone = T("ZONE");
    CodText v = T("-03:30");
    ASSERT_EQ(codSetParamValueByName(&ctx_, &section, &zone, &v, COD_PARAM_SCOPE_MEMORY), 0);
    ASSERT_EQ(codGetParamTimezoneById(&ctx_, &section, &core, 2, &bias), 0);
    // The sign covers hours and minutes alike: -(3 * 60 + 30) = -210.
    EXPECT_EQ(bias, -210);
    saved != nullptr ? setenv("TZ", keep.c_str(), 1) : unsetenv("TZ");
    tzset();
}

TEST_F(ParamTest, LoadAndSave)
{
    TempDir dir;
    // The comment line, the lower-case key and the uneven spacing are there to show what a save
    // preserves.
    std::string path = dir.write("zor.ini", "# settings\n[SYS]\nport = 6000\nMODE=manual\n");
    CodText section = T("SYS");
    CodText port = T("PORT");
    EXPECT_EQ(codSaveParamFile(&ctx_), -1);
    expectError(ERR_CMM_PARAMETER_INI_NOT_LOAD, "ini file has not been loaded, please load ini file first");

    ASSERT_EQ(codLoadParamFile(&ctx_, path.c_str()), 0);
    EXPECT_EQ(value("PORT"), "6000");
    EXPECT_EQ(value("MODE"), "manual");
    ASSERT_EQ(codLoadParamFile(&ctx_, "/nonexistent/other.ini"), 0);  // loaded once

    CodText v = T("6001");
    ASSERT_EQ(codSetParamValueByName(&ctx_, &section, &port, &v, COD_PARAM_SCOPE_SPFILE | COD_PARAM_SCOPE_MEMORY), 0);
    CodText zone = T("ZONE");
    CodText z = T("+08:00");
    ASSERT_EQ(codSetParamValueByName(&ctx_, &section, &zone, &z, COD_PARAM_SCOPE_SPFILE), 0);
    EXPECT_EQ(value("ZONE"), "");  // the file only
    ASSERT_EQ(codSaveParamFile(&ctx_), 0);
    // PORT is rewritten in place under the file's own spelling "port", untouched lines stay as
    // they were, and the new ZONE goes to the end of its section.
    EXPECT_EQ(readAll(path), "# settings\n[SYS]\nport = 6001\nMODE=manual\nZONE = +08:00\n");

    char buf[16] = {};
    CodText got = {buf, 0, 0};
    // Reads the loaded file's entries, not the value in memory: ZONE is "+08:00" here while
    // value("ZONE") is still empty.
    EXPECT_TRUE(codIniGetParamValueByName(&ctx_, &section, &zone, &got, sizeof(buf)));
    EXPECT_EQ(S(got), "+08:00");
    EXPECT_FALSE(codIniGetParamValueByName(&ctx_, &section, &zone, &got, 5));  // does not fit
    CodText none = T("NONE");
    EXPECT_FALSE(codIniGetParamValueByName(&ctx_, &section, &none, &got, sizeof(buf)));
}

TEST_F(ParamTest, FailedLoads)
{
    // Declared before the cases because one expected message contains its path.
    TempDir dir;
    struct Case {
        std::string text;
        CodError code;
        std::string message;
    } cases[] = {
        {"[SYS]\nPORT = 1\nport = 2\n", ERR_CMM_PARAMETER_REPEAT_SET, "parameter PORT cannot be set repeatedly"},
        {"[SYS]\nNOPE = 1\n", ERR_CMM_PARAMETER_GET_ITEM_BY_NAME,
         "failed to get parameter item by name, section \"SYS\", parameter \"NOPE\" does not exist"},
        {"[SYS]\nPORT\n", ERR_CMM_EXEC_INIFILE, "create inifile " + dir.path() + "/bad.ini error"},
    };
    for (const Case& k : cases) {
        // A fresh context for each case, with PORT as its only parameter, so that nothing set by
        // an earlier load affects the next.
        CodParamCtx ctx;
        codCreateParamCtx(&ctx);
        std::vector<CodParamItem> items = {item("CORE", "PORT", 0, "1")};
        ASSERT_EQ(codRegParamSectionUnit(&ctx, items.data(), items.size()), 0);
        std::string path = dir.write("bad.ini", k.text);
        EXPECT_EQ(codLoadParamFile(&ctx, path.c_str()), -1);
        EXPECT_EQ(codGetErrorCode(), k.code);
        EXPECT_EQ(std::string(codGetLastErrorMsg()), k.message);
        codCleanError();
        // A failed load leaves no file attached to the context.
        EXPECT_EQ(ctx.iniFile, nullptr);
        codDestroyParamCtx(&ctx);
    }
}

}  // namespace
