// External procedure calls against the stand-in module server: the request bytes as the module
// receives them, the typed values both ways, and the faults of the reply.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "variant/var_defs.h"
#include "qxt_proc_internal.h"
#include "qxt_protocol_internal.h"
#include "qxt_test_host.h"
#include "qxt_module_fixture.h"

namespace {

// What the server's handler would hold for one call: the inputs, and what the reply gave back.
struct Got {
    // Compared with the DTYPE constants; keep fills it for null values too, whose bytes stay
    // empty.
    CodUint8 type;
    bool isNull;
    std::string bytes;  // the value area for fixed types, the text or raw bytes otherwise
};

// Passed to the client as an opaque pointer that comes back to every handler function. The fields
// up to failInputAt are set by a test before the call, the others are filled in by the handler
// while the call runs.
struct Call {
    std::vector<Variant> inputs;
    CodUint16 charset = 873;
    CodUint8 soType = SO_PROCEDURE;
    bool takeOutputs = true;
    // No argument index is negative, so -1 lets every input through.
    int failInputAt = -1;
    std::map<CodUint16, Got> outputs;
    bool hasReturn = false;
    Got ret{};
    CodUint64 key = 0;
    // Counts the reports of a key, which tells a call that never got one from a call that got key
    // 0.
    int keys = 0;
};

// Copies the bytes out of the value, so a test can compare them after the call without depending
// on how long the Variant's pointers stay valid.
Got keep(const Variant* v)
{
    Got g{v->type, v->isNull != 0, {}};
    if (v->isNull) {
        return g;
    }
    if (v->type == DTYPE_RAW) {
        g.bytes.assign((const char*)v->vBytes.data, v->vBytes.size);
    } else if (v->type >= DTYPE_CHAR && v->type <= DTYPE_NVARCHAR) {
        g.bytes.assign(v->vText.str, v->vText.len);
    } else {
        // Takes the whole value area whatever the type's width. Bytes behind the width carry no
        // meaning, so comparisons must be cut to the width of the type.
        g.bytes.assign((const char*)v->vArea, sizeof(v->vArea));
    }
    return g;
}

Call* of(CodPointer cb)
{
    return static_cast<Call*>(cb);
}

// The entries are positional and must follow the field order of QxtProcHandler. The functions
// reach the running test's Call only through the pointer they are given, so one constant table
// serves all tests.
const QxtProcHandler kHandler = {
    [](CodPointer cb) { return (CodUint16)of(cb)->inputs.size(); },
    [](CodPointer cb, CodUint16 index, Variant* value) -> CodInt32 {
        // A handler reports failure by raising the error itself and returning a nonzero value.
        if ((int)index == of(cb)->failInputAt) {
            COD_RAISE(ERR_QXT_INVALID_ARG_ID, "invalid argument id: %d", (int)index);
            return 1;
        }
        *value = of(cb)->inputs[index];
        return 0;
    },
    [](CodPointer cb) { return of(cb)->charset; },
    [](CodPointer cb) { return of(cb)->soType; },
    [](CodPointer cb, CodUint16 argId, const Variant* value) -> CodInt32 {
        of(cb)->outputs[argId] = keep(value);
        return 0;
    },
    [](CodPointer cb, const Variant* value) -> CodInt32 {
        of(cb)->hasReturn = true;
        of(cb)->ret = keep(value);
        return 0;
    },
    [](CodPointer cb, CodUint64 key) -> CodInt32 {
        of(cb)->key = key;
        of(cb)->keys++;
        return 0;
    },
    [](CodPointer cb) -> CodBool { return of(cb)->takeOutputs ? COD_TRUE : COD_FALSE; },
    5000,
};

class QxtProc : public QxtModuleTest {
protected:
    void SetUp() override
    {
        // Must come first, as it creates the pool environment that the handler is then set on.
        QxtModuleTest::SetUp();
        qxtSetProcHandler(pool_->env, &kHandler);
    }

    static ExtProcDef cDef(const char* name)
    {
        ExtProcDef def;
        // Zeroes the key and the Java fields too, so a test sets only those it is about.
        memset(&def, 0, sizeof(def));
        def.uid = 7;
        def.name = txt(name);
        def.libName = txt("LIBA");
        def.libFile = txt("/opt/ext/liba.so");
        def.func = txt("fn_a");
        def.lang = EXTPROC_LANG_C;
        def.soType = SO_PROCEDURE;
        return def;
    }

    CodResult call(const ExtProcDef& def, Call& c)
    {
        return qxtCallProc(pool_->env, &c, 3, &def, nullptr);
    }
};

TEST_F(QxtProc, CallRequestOfACAndAJavaProcedure)
{
    scriptCapturing(EXTPROC_CMD_CALL, "proc P1 77\n");
    Call c;
    c.inputs = {intValue(DTYPE_INTEGER, 5), textValue(DTYPE_VARCHAR, "abc"), nullValue(DTYPE_BIGINT)};
    ExtProcDef def = cDef("P1");
    ASSERT_EQ(call(def, c), 0) << codGetLastErrorMsg();
    CodInt32 five = 5;
    Wire inputs;
    // The argument block is a 16-bit count, the charset, and then for each value its type, a
    // 16-bit length and the bytes. A null has the length 0xFFFF and no bytes.
    inputs.u16(3).u16(873).typed(DTYPE_INTEGER, &five, 4).typed(DTYPE_VARCHAR, "abc", 3).u8(DTYPE_BIGINT).u16(0xFFFF);
    Wire head;
    head.u32(7).text2("LIBA").text2("/opt/ext/liba.so").text2("P1").text2("fn_a").u32(EXTPROC_LANG_C).u8(SO_PROCEDURE);
    Wire cBody = head;
    cBody.raw(inputs.b.data(), inputs.b.size());
    EXPECT_EQ(captured(), cBody.packet(EXTPROC_CMD_CALL));
    // The key is reported exactly once, even though this reply carries no outputs.
    EXPECT_EQ(c.keys, 1);
    EXPECT_EQ(c.key, 77u);

    // Java: class name, signature and the two heap sizes follow the subprogram type.
    def.lang = EXTPROC_LANG_JAVA;
    def.javaExDef.className = txt("org.ext.A");
    def.javaExDef.signature = txt("(I)V");
    // The two sizes differ, so swapping them would show, and 1 << 33 does not fit in 32 bits, so
    // cutting it would show as well.
    def.javaExDef.jvmXms = 1ull << 24;
    def.javaExDef.jvmXmx = 1ull << 33;
    Call j;
    j.inputs = c.inputs;
    ASSERT_EQ(call(def, j), 0) << codGetLastErrorMsg();
    Wire jBody;
    jBody.u32(7).text2("LIBA").text2("/opt/ext/liba.so").text2("P1").text2("fn_a").u32(EXTPROC_LANG_JAVA);
    jBody.u8(SO_PROCEDURE).text2("org.ext.A").text2("(I)V").u64(1ull << 24).u64(1ull << 33);
    jBody.raw(inputs.b.data(), inputs.b.size());
    EXPECT_EQ(captured(), jBody.packet(EXTPROC_CMD_CALL));
}

TEST_F(QxtProc, FastCallSendsTheKeyAndName)
{
    // 1234605616436508552 is 0x1122334455667788 in decimal, the key set below. "0:in:0" makes the
    // reply return input 0 as output 0.
    scriptCapturing(EXTPROC_CMD_FAST_CALL, "proc P2 1\nproc FAST 1234605616436508552 0:in:0\n");
    ExtProcDef def = cDef("FAST");
    def.key = 0x1122334455667788ull;
    Call c;
    c.inputs = {intValue(DTYPE_SMALLINT, 300)};
    ASSERT_EQ(qxtFastCallProc(pool_->env, &c, 9, &def, nullptr), 0) << codGetLastErrorMsg();
    CodInt16 v = 300;
    Wire body;
    // The key and the name stand in for the whole description: no library, function or language is
    // sent.
    body.u64(0x1122334455667788ull).text2("FAST").u16(1).u16(873).typed(DTYPE_SMALLINT, &v, 2);
    EXPECT_EQ(captured(), body.packet(EXTPROC_CMD_FAST_CALL));
    EXPECT_EQ(c.key, 0x1122334455667788ull);
    // Checked before the entry is used, because operator[] would create a missing one.
    ASSERT_EQ(c.outputs.count(0), 1u);
    EXPECT_EQ(c.outputs[0].type, DTYPE_SMALLINT);

    // A key the module no longer knows: its error, wrapped as a failed call.
    def.key = 5;
    EXPECT_EQ(qxtFastCallProc(pool_->env, &c, 9, &def, nullptr), -1);
    // The module's own code is the one read here, whereas a full call to an unknown procedure
    // reads as ERR_QXT_CALL_FAILED.
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QXT_OBJECT_INVALIDATED);
    codCleanError();
}

TEST_F(QxtProc, EveryCarriedTypeTravelsBothWays)
{
    CodNumber num;
    memset(&num, 0, sizeof(num));
    num.value.item64[0] = 123456789;
    num.sign = 1;
    num.exp = -3;
    Variant number;
    memset(&number, 0, sizeof(number));
    number.type = DTYPE_NUMBER;
    number.vNumber = num;
    Variant stamp;
    memset(&stamp, 0, sizeof(stamp));
    stamp.type = DTYPE_TIMESTAMP;
    stamp.vTimestamp.stamp = 0x0102030405060708ll;
    stamp.vTimestamp.precision = 6;
    Variant dbl;
    memset(&dbl, 0, sizeof(dbl));
    dbl.type = DTYPE_DOUBLE;
    dbl.vDouble = -2.5;
    Variant flt;
    memset(&flt, 0, sizeof(flt));
    flt.type = DTYPE_FLOAT;
    flt.vFloat = 1.25f;
    std::string big(QXT_TYPED_MAX_LEN, 'x');
    // The length is given explicitly because the bytes start with a NUL.
    std::string raw("\x00\x01\xff", 3);

    struct Case {
        Variant v;
        CodUint16 wireLen;
    };
    // Each value is paired with the length expected in the request. 0xFFFF marks a null, which is
    // why texts end at 65534, and it keeps the empty NVARCHAR of length 0 apart from a null.
    std::vector<Case> cases = {
        {intValue(DTYPE_BOOL, 1), 1},          {intValue(DTYPE_TINYINT, -3), 1},
        {intValue(DTYPE_UTINYINT, 200), 1},    {intValue(DTYPE_SMALLINT, -300), 2},
        {intValue(DTYPE_USMALLINT, 60000), 2}, {intValue(DTYPE_INTEGER, -70000), 4},
        {intValue(DTYPE_UINTEGER, 4000000000), 4}, {intValue(DTYPE_YM_INTERVAL, 14), 4},
        {intValue(DTYPE_BIGINT, -(1ll << 40)), 8}, {intValue(DTYPE_UBIGINT, 1ull << 63), 8},
        {intValue(DTYPE_DATE, 1ll << 50), 8},  {intValue(DTYPE_DS_INTERVAL, 999), 8},
        {flt, 4},                              {dbl, 8},
        {number, 20},                          {stamp, 12},
        {textValue(DTYPE_CHAR, "c"), 1},       {textValue(DTYPE_NCHAR, "nc"), 2},
        {textValue(DTYPE_VARCHAR, big), QXT_TYPED_MAX_LEN}, {textValue(DTYPE_NVARCHAR, ""), 0},
        {textValue(DTYPE_RAW, raw), 3},        {nullValue(DTYPE_NUMBER), 0xFFFF},
    };
    Call c;
    // Needed because the reply also holds a return value, which a procedure would refuse.
    c.soType = SO_FUNCTION;
    std::string line = "proc ECHO 9";
    for (size_t i = 0; i < cases.size(); i++) {
        c.inputs.push_back(cases[i].v);
        // Output i repeats input i, giving "0:in:0 1:in:1" and so on, and the return value repeats
        // input 0, the BOOL.
        line += " " + std::to_string(i) + ":in:" + std::to_string(i);
    }
    line += " ret:in:0\n";
    scriptCapturing(EXTPROC_CMD_CALL, line);
    ASSERT_EQ(call(cDef("ECHO"), c), 0) << codGetLastErrorMsg();

    // The lengths on the wire, read back from the captured request.
    Bytes req = captured();
    // Position of the argument count: the 8-byte head, the uid with 4, the four texts with 9, 21,
    // 9 and 9, the language with 4 and the subprogram type with 1. Each text takes 4 bytes of
    // length, its characters and a NUL, so the 16 characters of the library file make 21.
    size_t at = 8 + 4 + 9 + 21 + 9 + 9 + 4 + 1;
    ASSERT_EQ(req[at] | (req[at + 1] << 8), (int)cases.size());
    // Steps over the 16-bit count and the 16-bit charset to the first value.
    at += 4;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_LE(at + 3, req.size());
        EXPECT_EQ(req[at], cases[i].v.type);
        CodUint16 len = (CodUint16)(req[at + 1] | (req[at + 2] << 8));
        EXPECT_EQ(len, cases[i].wireLen);
        // The 3 bytes are type and length. The null marker is not a length, so nothing is skipped
        // for it.
        at += 3 + (len == 0xFFFF ? 0 : len);

        ASSERT_EQ(c.outputs.count((CodUint16)i), 1u);
        Got want = keep(&cases[i].v);
        const Got& got = c.outputs[(CodUint16)i];
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.isNull, want.isNull);
        if (want.type >= DTYPE_CHAR && want.type <= DTYPE_RAW) {
            EXPECT_EQ(got.bytes, want.bytes);
        } else if (!want.isNull) {
            // Only the bytes that travelled are compared, since keep returns the full value area
            // for fixed types.
            EXPECT_EQ(got.bytes.substr(0, cases[i].wireLen), want.bytes.substr(0, cases[i].wireLen));
        }
    }
    // Nothing may follow the last value.
    EXPECT_EQ(at, req.size());
    EXPECT_TRUE(c.hasReturn);
    EXPECT_EQ(c.ret.type, DTYPE_BOOL);
}

TEST_F(QxtProc, ArgumentsRefusedBeforeAnythingIsSent)
{
    std::string over(QXT_TYPED_MAX_LEN + 1, 'y');
    // Made from a null and then marked as present, so the refusal concerns the type RECORD and not
    // a missing value.
    Variant record = nullValue(DTYPE_RECORD);
    record.isNull = COD_FALSE;
    struct Case {
        Variant v;
        CodError code;
        std::string msg;
    };
    // The type is checked even when there is no value, as the null CLOB shows. The two long values
    // are one byte over the limit of 65534.
    std::vector<Case> cases = {
        {textValue(DTYPE_VARCHAR, over), ERR_OXS_VARIANT_SIZE_TOO_LARGE, "string value size exceeding limit 65534"},
        {textValue(DTYPE_RAW, over), ERR_OXS_VARIANT_SIZE_TOO_LARGE, "bytes value size exceeding limit 65534"},
        {intValue(DTYPE_TIMESTAMP_TZ, 1), ERR_QXT_UNSUPPORTED_DATATYPE,
         "unsupported data type TIMESTAMP WITH TIME ZONE used by external procedure"},
        {nullValue(DTYPE_CLOB), ERR_QXT_UNSUPPORTED_DATATYPE, "unsupported data type CLOB used by external procedure"},
        {record, ERR_QXT_UNSUPPORTED_DATATYPE, "unsupported data type RECORD used by external procedure"},
        {intValue(DTYPE_FUNCTION, 0), ERR_QXT_UNSUPPORTED_DATATYPE,
         "unsupported data type DTYPE_INVALID used by external procedure"},
    };
    scriptCapturing(EXTPROC_CMD_CALL, "proc P 1\n");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.msg);
        Call c;
        // A valid argument comes first, so the refusal happens when part of the request has
        // already been written.
        c.inputs = {intValue(DTYPE_INTEGER, 1), k.v};
        expectError(call(cDef("P"), c), k.code, k.msg);
        // SetUp removed the capture file and the script records every call request, so a missing
        // file means that none reached the module.
        EXPECT_FALSE(std::filesystem::exists(capture()));
        EXPECT_EQ(c.keys, 0);
    }

    // The handler failing to give an input ends the call with its error.
    Call c;
    c.inputs = {intValue(DTYPE_INTEGER, 1), intValue(DTYPE_INTEGER, 2)};
    c.failInputAt = 1;
    expectError(call(cDef("P"), c), ERR_QXT_INVALID_ARG_ID, "invalid argument id: 1");
    EXPECT_FALSE(std::filesystem::exists(capture()));

    // Arguments that outgrow the request: the packet's own limit.
    std::string most(QXT_TYPED_MAX_LEN, 'z');
    Call full;
    // Every value is within its own limit, but 17 of them with their 3-byte heads need 17 * 65537
    // = 1114129 bytes, more than a request can hold.
    full.inputs.assign(17, textValue(DTYPE_VARCHAR, most));
    expectError(call(cDef("P"), full), ERR_CMM_UNKNOWN_PROTOCOL,
                "protocol error, writing bytes exceed the limit of packet size");
    EXPECT_FALSE(std::filesystem::exists(capture()));
}

TEST_F(QxtProc, OutputBlockRules)
{
    // Outputs are written as id, type number and hex bytes. "ret:26:6f6b" is a return value whose
    // bytes spell "ok" and whose type reads back as DTYPE_VARCHAR.
    script("proc OUTS 5 1:4:01000000\nproc RET 6 1:4:02000000 ret:26:6f6b\n");

    // A function whose reply carries only outputs.
    Call f;
    f.soType = SO_FUNCTION;
    expectError(call(cDef("OUTS"), f), ERR_QXT_NULL_RETURN, "external function must set return value");
    // The key has already been handed over when the missing return value is found, so a failed
    // call can still leave one behind.
    EXPECT_EQ(f.key, 5u);

    // A procedure whose reply carries a return value.
    Call p;
    expectError(call(cDef("RET"), p), ERR_QXT_INVALID_RETURN, "external procedure invalid return");

    // The same reply for a function: the output and the return value arrive.
    Call g;
    g.soType = SO_FUNCTION;
    ASSERT_EQ(call(cDef("RET"), g), 0) << codGetLastErrorMsg();
    // The explicit length keeps the three NUL bytes in the comparison.
    EXPECT_EQ(g.outputs[1].bytes.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
    ASSERT_TRUE(g.hasReturn);
    EXPECT_EQ(g.ret.type, DTYPE_VARCHAR);
    EXPECT_EQ(g.ret.bytes, "ok");

    // Outputs the handler does not take are not read, whatever they hold.
    Wire junk;
    // A key, a count of 3 and then one integer that claims 900 bytes but has none. Reading any of
    // it as outputs would fail the call.
    junk.u64(42).u16(3).u16(1).u8(DTYPE_INTEGER).u16(900);
    script("reply 40 " + junk.hex(EXTPROC_CMD_CALL) + "\n");
    Call skip;
    skip.soType = SO_FUNCTION;
    skip.takeOutputs = false;
    ASSERT_EQ(call(cDef("ANY"), skip), 0) << codGetLastErrorMsg();
    EXPECT_EQ(skip.key, 42u);
    EXPECT_TRUE(skip.outputs.empty());
    // The function succeeds without a return value: when outputs are not taken, the rule that one
    // must be set is not applied either.
    EXPECT_FALSE(skip.hasReturn);
}

TEST_F(QxtProc, MalformedRepliesGetTheirOwnErrors)
{
    CodInt32 four = 4;
    // The bodies break off or go wrong at successive places: in the key, before the count, and
    // then inside the values. A value longer than the rest of the packet has an error of its own,
    // apart from the general one for a packet that ends too early.
    std::vector<ReplyCase> cases;
    cases.push_back({"short key", Wire().u32(1), ERR_CMM_UNKNOWN_PROTOCOL,
                     "protocol error, reading bytes exceed the packet actual size"});
    cases.push_back({"no count", Wire().u64(1), ERR_CMM_UNKNOWN_PROTOCOL,
                     "protocol error, reading bytes exceed the packet actual size"});
    cases.push_back({"fewer values than counted", Wire().u64(1).u16(2).u16(0).typed(DTYPE_INTEGER, &four, 4),
                     ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, reading bytes exceed the packet actual size"});
    cases.push_back({"value past the packet", Wire().u64(1).u16(1).u16(0).u8(DTYPE_VARCHAR).u16(10).raw("abc", 3),
                     ERR_QXT_SIZE_TOO_LARGE, "the size of qxt packet is too large"});
    // BIGINT is 8 bytes wide, so a length of 4 is refused although all 4 bytes are there.
    cases.push_back({"fixed type of another width", Wire().u64(1).u16(1).u16(0).typed(DTYPE_BIGINT, &four, 4),
                     ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, invalid typed value length"});
    cases.push_back({"type not carried", Wire().u64(1).u16(1).u16(0).typed(DTYPE_BLOB, &four, 4),
                     ERR_QXT_UNSUPPORTED_DATATYPE, "unsupported data type BLOB used by external procedure"});
    // Only one of the two length bytes is present.
    cases.push_back({"half a typed head", Wire().u64(1).u16(1).u16(0).u8(DTYPE_INTEGER).u8(4),
                     ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, reading bytes exceed the packet actual size"});
    for (const ReplyCase& k : cases) {
        SCOPED_TRACE(k.what);
        script("reply 40 " + k.body.hex(EXTPROC_CMD_CALL) + "\n");
        Call c;
        // Also clears the error for the next case. That no faulty reply costs a connection is
        // checked by the count of free ones in TearDown.
        expectError(call(cDef("ANY"), c), k.code, k.msg);
    }
}

TEST_F(QxtProc, ModuleErrorsOfCallsAndDrops)
{
    // A procedure the module cannot find: its 7303 below the call's 7318.
    script("");
    Call c;
    EXPECT_EQ(call(cDef("MISSING"), c), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QXT_CALL_FAILED);
    EXPECT_STREQ(codGetLastErrorMsg(), "failed to call external module");
    // The top error says that the call failed, and the bottom one keeps the module's reason, so
    // both must survive.
    EXPECT_EQ(codGetBottomError(), (CodError)ERR_QXT_LIBFILE_NOT_FOUND);
    codCleanError();

    // The object type picks the command: the library goes out as a library drop, the other object
    // as a procedure drop. Both bodies are just the uid and the name.
    ExtDropObjDef lib{txt("LIBA"), 7, OBJECT_TYPE_LIBRARY};
    ExtDropObjDef proc{txt("P1"), 8, 17};
    scriptCapturing(EXTPROC_CMD_DROP_LIBRARY, "");
    ASSERT_EQ(qxtDropExtObj(pool_->env, 3, &lib, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(captured(), Wire().u32(7).text2("LIBA").packet(EXTPROC_CMD_DROP_LIBRARY));
    scriptCapturing(EXTPROC_CMD_DROP_PROC, "");
    ASSERT_EQ(qxtDropExtObj(pool_->env, 3, &proc, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(captured(), Wire().u32(8).text2("P1").packet(EXTPROC_CMD_DROP_PROC));

    // Drop errors come back as the module gave them.
    script("error 42 7304 invalid libfile\n");
    expectError(qxtDropExtObj(pool_->env, 3, &lib, nullptr), ERR_QXT_INVALID_LIBFILE, "invalid libfile");
    script("error 43 7305 too many procedures\n");
    expectError(qxtDropExtObj(pool_->env, 3, &proc, nullptr), ERR_QXT_TOO_MANY_PROCS, "too many procedures");
}

TEST_F(QxtProc, UnreachableModuleAndTimeOut)
{
    // A module that does not answer within the handler's time-out.
    QxtProcHandler quick = kHandler;
    quick.timeout = 50;
    qxtSetProcHandler(pool_->env, &quick);
    // The answer is held back for 400 against a time-out of 50, so the call gives up well before
    // it arrives.
    script("delay 40 400\nproc P 1\n");
    Call c;
    EXPECT_EQ(call(cDef("P"), c), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QXT_CALL_FAILED);
    EXPECT_EQ(codGetBottomError(), (CodError)ERR_QXT_TIMEOUT);
    codCleanError();
    script("proc P 1\n");
    // The timed-out connection reconnects on its next use.
    Call again;
    qxtSetProcHandler(pool_->env, &kHandler);
    // One call more than the 15 connections TearDown expects to be free, so a connection left
    // unusable by the time-out has a chance to show up.
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(call(cDef("P"), again), 0) << codGetLastErrorMsg();
    }

    // No server listens on this path. Unlike the time-out, the connection failure is the top error
    // of the call and is not put below ERR_QXT_CALL_FAILED.
    QxtPoolEnv nowhere("UDS/" + host_->home() + "/none.ipc", 16);
    qxtSetProcHandler(nowhere.env, &kHandler);
    ExtProcDef def = cDef("P");
    expectError(qxtCallProc(nowhere.env, &c, 1, &def, nullptr), ERR_QXT_CONNECT_FAILED,
                "can't establish a connection to external module");
    ExtDropObjDef lib{txt("LIBA"), 7, OBJECT_TYPE_LIBRARY};
    expectError(qxtDropExtObj(nowhere.env, 1, &lib, nullptr), ERR_QXT_CONNECT_FAILED,
                "can't establish a connection to external module");
}

}  // namespace
