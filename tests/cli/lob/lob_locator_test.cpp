// Locators against zortestd: descriptors, the status rules, temporaries, lengths and chunk size,
// the request forms on the wire by protocol version, stored LOBs, the changed-LOB list and the
// implicit upload of a long parameter.
#include "lob_fixture.h"

namespace {

using LobLocatorTest = LobTest;

// Takes the descriptor calls through their refusals. The return value, error code and message are
// checked straight after the failing call, because the next failing call replaces the stored
// error.
TEST_F(LobLocatorTest, DescriptorCallsCheckTheirArguments)
{
    QacLobLocator* loc = nullptr;
    EXPECT_EQ(qacLobDescAlloc(conn_, QAC_SQLT_VARCHAR, &loc), -1);
    EXPECT_EQ(codGetErrorCode(), 8009u);
    EXPECT_STREQ(codGetLastErrorMsg(), "failed to allocate descript, unknown type 26");
    EXPECT_EQ(qacLobDescAlloc(nullptr, QAC_SQLT_CLOB, &loc), -1);
    EXPECT_EQ(codGetErrorCode(), 8045u);
    EXPECT_EQ(qacLobDescAlloc(conn_, QAC_SQLT_CLOB, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), 8045u);
    // env_ is a real handle of the wrong kind, so the call gets past the null check and is refused
    // for the handle's type.
    EXPECT_EQ(qacLobDescAlloc(env_, QAC_SQLT_CLOB, &loc), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid input handle, expected QAC_HANDLE_DBC");

    QacPointer desc = nullptr;
    EXPECT_EQ(qacDescAlloc(conn_, &desc, QAC_ALLOC_UNKNOWN), -1);
    EXPECT_EQ(codGetErrorCode(), 8055u);
    EXPECT_STREQ(codGetLastErrorMsg(), "failed to allocate descriptor, unknown type 0");
    // With a known descriptor type, a null handle is no error here: the call returns 0 and desc
    // stays null. The unknown type above is refused although its handle is good.
    EXPECT_EQ(qacDescAlloc(nullptr, &desc, QAC_ALLOC_LOB), 0);
    EXPECT_EQ(desc, nullptr);
    ASSERT_EQ(qacDescAlloc(conn_, &desc, QAC_ALLOC_LOB), 0);
    // qacDescAlloc is given no LOB type, so the record comes back with its type, chunk size,
    // locator length, serial number and length at all-ones markers.
    QacLobLocator* typeless = static_cast<QacLobLocator*>(desc);
    EXPECT_EQ(typeless->lobType, 255);
    EXPECT_EQ(typeless->chunkSize, 0xFFFF);
    EXPECT_EQ(typeless->locLen, 255);
    EXPECT_EQ(typeless->csn, 0xFFFFFFFFu);
    EXPECT_EQ(typeless->length, ~0ULL);
    // Without a type there is nothing to create on the server.
    EXPECT_EQ(qacLobCreateTemporary(conn_, typeless), -1);
    EXPECT_EQ(codGetErrorCode(), 8009u);
    // A refused free must leave the record allocated, as the same pointer is freed with the right
    // type just below.
    EXPECT_EQ(qacDescFree(conn_, desc, QAC_ALLOC_UNKNOWN), -1);
    EXPECT_EQ(codGetErrorCode(), 8054u);
    EXPECT_STREQ(codGetLastErrorMsg(), "failed to free descriptor, unknown type 0");
    EXPECT_EQ(qacDescFree(conn_, desc, QAC_ALLOC_LOB), 0);

    // A null locator is accepted, but a live one with a type that is no LOB type is refused. The
    // clob stays in lobs_, so TearDown still frees it.
    EXPECT_EQ(qacLobDescFree(nullptr, QAC_SQLT_CLOB), 0);
    QacLobLocator* clob = newLob(QAC_SQLT_CLOB);
    EXPECT_EQ(qacLobDescFree(clob, QAC_SQLT_INTEGER), -1);
    EXPECT_EQ(codGetErrorCode(), 8009u);

    // A locator taken from the environment belongs to no connection yet. It is not in lobs_
    // either, so the test has to free it itself.
    ASSERT_EQ(qacLobDescAllocWithEnv(env_, &loc), 0);
    EXPECT_EQ(loc->conn, nullptr);
    EXPECT_EQ(loc->env, env_);
    EXPECT_EQ(loc->length, ~0ULL);
    // This failure must not overwrite loc, which still points to the record from the call before
    // and is freed next.
    EXPECT_EQ(qacLobDescAllocWithEnv(nullptr, &loc), -1);
    EXPECT_EQ(codGetErrorCode(), 8045u);
    EXPECT_EQ(qacLobDescFree2(loc), 0);
}

// A locator that nothing has filled answers its byte length with 0 but refuses the character
// length and the chunk size. length starts at 99, so the 0 must have been written by the call, and
// the unchanged request count shows that the answers are local.
TEST_F(LobLocatorTest, FreshLocatorHasNoLengthToAskAndNoStatus)
{
    QacLobLocator* loc = newLob(QAC_SQLT_CLOB);
    size_t before = lobRequests();
    CodUint64 length = 99;
    EXPECT_EQ(qacLobGetLengthb(conn_, loc, &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(qacLobGetLength(conn_, loc, &length), -1);
    EXPECT_EQ(codGetErrorCode(), 8051u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid lob");
    CodUint16 chunk = 0;
    EXPECT_EQ(qacLobGetChunkSize(conn_, loc, &chunk), -1);
    EXPECT_EQ(codGetErrorCode(), 8051u);
    EXPECT_EQ(lobRequests(), before);
}

TEST_F(LobLocatorTest, TemporaryCreationSendsZeroLocatorBytesByVersionAndCommandVersion)
{
    struct Case {
        CodUint32 connVer;
        std::string cmdVer;
        std::string locLen;
        size_t zeroBytes;
    };
    // locLen is zeroBytes as one hex byte: 80 is 50 and 72 is 48. Only the oldest version in the
    // table uses the shorter locator, and only the two newest share command version 02.
    const Case cases[] = {
        {CONN_VER_9, "02", "50", 80},
        {CONN_VER_5, "02", "50", 80},
        {CONN_VER_4, "01", "50", 80},
        {CONN_VER_2, "01", "50", 80},
        {CONN_VER_INIT, "00", "48", 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.connVer);
        // The version is overwritten on the live connection, so one login serves the whole table.
        // The next request is built from this value.
        conn_->connVer = c.connVer;
        QacLobLocator* loc = newLob(QAC_SQLT_BLOB);
        ASSERT_EQ(qacLobCreateTemporary(conn_, loc), 0) << codGetLastErrorMsg();
        // Head: size, command 15, result 0, no more data, command version; then the body.
        std::string size = c.zeroBytes == 80 ? "68000000" : "60000000";
        // The size is little-endian and counts the whole packet: 8 head bytes, 16 fixed body bytes
        // and the locator. 24 + 80 = 104 is hex 68, and 24 + 72 = 96 is hex 60. Each zero locator
        // byte gives two hex digits, hence the doubled count.
        EXPECT_EQ(lastLobRequest(), size + "0F0000" + c.cmdVer + "05001E" + c.locLen + "00000000" +
                                        "0000000000000000" + std::string(c.zeroBytes * 2, '0'));
        // Creation turns the zeroed record into a usable one: valid, with the locator length of
        // this version, marked temporary and tied to the connection and its serial number, which
        // later calls compare.
        EXPECT_TRUE(loc->isValid);
        EXPECT_EQ(loc->locLen, c.zeroBytes);
        EXPECT_EQ(loc->innerType, QAC_LOB_LOCATOR_TEMP);
        EXPECT_EQ(loc->flag & QAC_LOB_FLAG_TEMP, QAC_LOB_FLAG_TEMP);
        EXPECT_EQ(loc->conn, conn_);
        EXPECT_EQ(loc->csn, conn_->attr.csn);
        CodUint64 length = 1;
        EXPECT_EQ(qacLobGetLengthb(conn_, loc, &length), 0);
        EXPECT_EQ(length, 0u);
        // The server answers in the same command version, with its locator of that version.
        write(loc, "xyz");
        // The write left the length in the locator. Putting the unknown marker back removes it, so
        // the 3 cannot be that remembered value.
        loc->length = QAC_LOB_LENGTH_UNKNOWN;
        EXPECT_EQ(qacLobGetLengthb(conn_, loc, &length), 0) << codGetLastErrorMsg();
        EXPECT_EQ(length, 3u);
    }
}

// The kind passed to qacLobCreateTemporary2 overrides the type the locator was allocated with,
// while a refused kind changes nothing.
TEST_F(LobLocatorTest, TemporaryKinds)
{
    QacLobLocator* loc = newLob(QAC_SQLT_BLOB);
    EXPECT_EQ(qacLobCreateTemporary2(conn_, loc, QAC_TEMP_NCLOB), -1);
    EXPECT_EQ(codGetErrorCode(), 8009u);
    EXPECT_STREQ(codGetLastErrorMsg(), "failed to allocate descript, unknown type 2");
    // After the refusal the record is still an unfilled BLOB locator, so it can be used again for
    // the next attempt.
    EXPECT_EQ(loc->lobType, QAC_SQLT_BLOB);
    EXPECT_FALSE(loc->isValid);
    ASSERT_EQ(qacLobCreateTemporary2(conn_, loc, QAC_TEMP_CLOB), 0);
    EXPECT_EQ(loc->lobType, QAC_SQLT_CLOB);
    // A new CLOB's character count counts as known from the start, with no need to ask for it.
    EXPECT_TRUE(loc->lobCharLenValid);
    CodBool temp = COD_FALSE;
    EXPECT_EQ(qacLobIsTemporary(conn_, loc, &temp), 0);
    EXPECT_TRUE(temp);
    // A null connection and a handle of another kind are told apart: 8045 for the first, 8015 for
    // the second.
    EXPECT_EQ(qacLobCreateTemporary(nullptr, loc), -1);
    EXPECT_EQ(codGetErrorCode(), 8045u);
    EXPECT_EQ(qacLobCreateTemporary(env_, loc), -1);
    EXPECT_EQ(codGetErrorCode(), 8015u);
}

// The first free sends the request and clears isValid. The second finds the locator invalid,
// returns 0 and sends nothing, so a repeated free is harmless to the caller.
TEST_F(LobLocatorTest, FreeingATemporaryTwiceSendsOneRequest)
{
    QacLobLocator* loc = tempLob(QAC_SQLT_CLOB);
    size_t before = lobRequests();
    ASSERT_EQ(qacLobFreeTemporary(conn_, loc), 0) << codGetLastErrorMsg();
    EXPECT_EQ(lobRequests(), before + 1);
    // The trace holds two hex digits a byte, so position 16 is byte 8, the first one after the
    // 8-byte head, which names the operation.
    EXPECT_EQ(lastLobRequest().substr(16, 2), "08");  // freed with LOB_CLOSE
    EXPECT_FALSE(loc->isValid);
    EXPECT_EQ(qacLobFreeTemporary(conn_, loc), 0);
    EXPECT_EQ(lobRequests(), before + 1);
    // Set to true beforehand, so that the false below must come from the call.
    CodBool temp = COD_TRUE;
    EXPECT_EQ(qacLobIsTemporary(conn_, loc, &temp), 0);
    EXPECT_FALSE(temp);
    // Stored LOBs are never freed by it.
    QacLobLocator* stored = decoded(QAC_SQLT_CLOB, "", serverLocator(0, 29, 1, kStoredClob.size()));
    // For a stored LOB the call succeeds without a request and without touching the locator, which
    // stays valid for reading.
    EXPECT_EQ(qacLobFreeTemporary(conn_, stored), 0);
    EXPECT_EQ(lobRequests(), before + 1);
    EXPECT_TRUE(stored->isValid);
}

// The chunk size is kept on the connection and not in the locator, so the answer obtained through
// a also serves b.
TEST_F(LobLocatorTest, ChunkSizeIsAskedOnceAConnection)
{
    QacLobLocator* a = tempLob(QAC_SQLT_BLOB);
    QacLobLocator* b = tempLob(QAC_SQLT_BLOB);
    // Earlier calls may already have filled the value. With the unknown marker back in place the
    // first call has to ask the server.
    conn_->chunkSize = QAC_CHUNK_SIZE_UNKNOWN;
    size_t before = lobRequests();
    CodUint16 chunk = 0;
    ASSERT_EQ(qacLobGetChunkSize(conn_, a, &chunk), 0) << codGetLastErrorMsg();
    EXPECT_EQ(chunk, 8192);
    EXPECT_EQ(lobRequests(), before + 1);
    // Cleared so that the second 8192 is known to be written by the call for b and not left over
    // from the call for a.
    chunk = 0;
    ASSERT_EQ(qacLobGetChunkSize(conn_, b, &chunk), 0);
    EXPECT_EQ(chunk, 8192);
    EXPECT_EQ(lobRequests(), before + 1);
}

// A locator is bound to the very session that made it. Neither an equal serial number on another
// connection nor a new login on the same handle makes it usable again.
TEST_F(LobLocatorTest, LocatorsOfAnEarlierConnectAndOfAnotherConnectionAreInvalid)
{
    QacLobLocator* loc = tempLob(QAC_SQLT_BLOB);
    write(loc, "abc");
    QacConnection* other = newConn(env_);
    ASSERT_EQ(qacConnect(other, hostOf(lobServer()).c_str(), -2, "DEMO", -2, "demo", -2), 0);
    // The two connections have the same serial number, yet the locator is not the other's.
    ASSERT_EQ(other->attr.csn, conn_->attr.csn);
    CodUint64 length = 0;
    EXPECT_EQ(qacLobGetLength(other, loc, &length), -1);
    EXPECT_EQ(codGetErrorCode(), 8051u);
    // Nor is its temporary closed there: the close names the LOB by its locator alone and would
    // reach the other session's LOB of the same number.
    size_t before = lobRequests();
    EXPECT_EQ(qacLobFreeTemporary(other, loc), -1);
    EXPECT_EQ(codGetErrorCode(), 8051u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid lob");
    EXPECT_EQ(lobRequests(), before);
    EXPECT_TRUE(loc->isValid);
    // The owner can still read the value, so the refused calls on the other connection changed
    // neither the locator nor the LOB.
    EXPECT_EQ(readAll(loc), "abc");
    qacFreeConn(other);

    // While the handle is disconnected the error is 8012, about the connection. After the new
    // login the same call gives 8051, about the locator, because the connection is good again but
    // the locator is from the session before.
    qacDisconnect(conn_);
    EXPECT_EQ(qacLobGetLength(conn_, loc, &length), -1);
    EXPECT_EQ(codGetErrorCode(), 8012u);
    ASSERT_EQ(connect(hostOf(lobServer()), "DEMO", "demo"), 0);
    EXPECT_EQ(qacLobGetLength(conn_, loc, &length), -1);
    EXPECT_EQ(codGetErrorCode(), 8051u);
    CodUint64 n = 3;
    char buf[3];
    EXPECT_EQ(qacLobRead(conn_, loc, &n, buf, 3), -1);
    EXPECT_EQ(codGetErrorCode(), 8051u);
}

TEST_F(LobLocatorTest, ServerErrorsPassThrough)
{
    // A stored LOB the server does not have; its length is in the locator, a read must ask.
    QacLobLocator* loc = decoded(QAC_SQLT_BLOB, "", serverLocator(0, 30, 999, 5));
    char buf[5];
    CodUint64 n = 5;
    EXPECT_EQ(qacLobRead(conn_, loc, &n, buf, 5), -1);
    EXPECT_EQ(codGetErrorCode(), 2211u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid lob locator");
    // The refusal carries the command version of the request, as every answer of its command does.
    std::string request;
    std::string answer;
    // The trace is walked in order and each match overwrites the last, so both strings end up with
    // the newest LOB request and the newest LOB answer.
    for (const TracedPacket& t : readTrace(lobServer())) {
        if (t.cmd() == CMD_LOB) {
            (t.fromClient ? request : answer) = t.hex;
        }
    }
    // 16 hex digits are the 8-byte head. Without them the substr calls below could start past the
    // end, which throws.
    ASSERT_GE(answer.size(), 16u);
    EXPECT_EQ(answer.substr(10, 2), "FF");  // the error result
    // Position 14 is byte 7, the command version. The result at position 10 is byte 5, after four
    // size bytes and the command.
    EXPECT_EQ(answer.substr(14, 2), request.substr(14, 2));
    EXPECT_EQ(request.substr(14, 2), "02");
}

// Covers the calls that take the environment handle and answer from the locator: the character set
// by LOB type, and equality.
TEST_F(LobLocatorTest, MetadataCalls)
{
    QacLobLocator* clob = tempLob(QAC_SQLT_CLOB);
    QacLobLocator* nclob = newLob(QAC_SQLT_NCLOB);
    ASSERT_EQ(qacLobCreateTemporary(conn_, nclob), 0);
    QacLobLocator* blob = tempLob(QAC_SQLT_BLOB);
    QacUint16 csid = 0;
    // The character set follows the type: a CLOB has the server's set, an NCLOB the fixed id 4,
    // and a BLOB 255.
    EXPECT_EQ(qacLobCharSetId(env_, clob, &csid), 0);
    EXPECT_EQ(csid, conn_->attr.serverCharset);
    EXPECT_EQ(qacLobCharSetId(env_, nclob, &csid), 0);
    EXPECT_EQ(csid, 4);
    EXPECT_EQ(qacLobCharSetId(env_, blob, &csid), 0);
    EXPECT_EQ(csid, 255);
    // An unfilled locator is refused even though its type is known, so a character set is given
    // only for a valid locator.
    EXPECT_EQ(qacLobCharSetId(env_, newLob(QAC_SQLT_CLOB), &csid), -1);
    EXPECT_EQ(codGetErrorCode(), 8051u);
    EXPECT_EQ(qacLobCharSetId(env_, clob, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), 8045u);

    CodBool equal = COD_FALSE;
    EXPECT_EQ(qacLobIsEqual(env_, clob, clob, &equal), 0);
    EXPECT_TRUE(equal);
    // A second record with the same 80 locator bytes equals the first. Equality is thus about the
    // LOB that is named and not about the record's address.
    QacLobLocator* again = decoded(QAC_SQLT_CLOB, "", std::vector<CodUint8>(clob->locator, clob->locator + 80));
    EXPECT_EQ(qacLobIsEqual(env_, clob, again, &equal), 0);
    EXPECT_TRUE(equal);
    QacLobLocator* other = tempLob(QAC_SQLT_CLOB);
    EXPECT_EQ(qacLobIsEqual(env_, clob, other, &equal), 0);
    EXPECT_FALSE(equal);
    EXPECT_EQ(qacLobIsEqual(env_, clob, blob, &equal), 0);
    EXPECT_FALSE(equal);
    // Two unfilled locators of one type compare as equal, although neither names a LOB.
    EXPECT_EQ(qacLobIsEqual(env_, newLob(QAC_SQLT_CLOB), newLob(QAC_SQLT_CLOB), &equal), 0);
    EXPECT_TRUE(equal);
    // Null is no error for this call: it returns 0 and answers false. equal was true before, so
    // the false is really written.
    EXPECT_EQ(qacLobIsEqual(env_, nullptr, clob, &equal), 0);
    EXPECT_FALSE(equal);
}

// Follows one stored LOB through the list of changed locators that the connection keeps for the
// end of a transaction: entering it once, commit, rollback and removal by the free.
TEST_F(LobLocatorTest, ChangedStoredLobsAreListedOnceAndLeaveTheListWhenFreed)
{
    QacLobLocator* stored = decoded(QAC_SQLT_BLOB, "", serverLocator(0, 30, 2, kStoredBlob.size()));
    QacLobLocator* temp = tempLob(QAC_SQLT_BLOB);
    List* list = conn_->updateKnlLobList;
    CodUint64 bytes = 2;
    CodUint64 chars = 0;
    // Writes two bytes at offset 1, so 0123456789 becomes AB23456789. The change marks the
    // locator, drops its cached bytes and puts it on the list.
    ASSERT_EQ(qacLobWrite2(conn_, stored, &bytes, &chars, 1, "AB", 2), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(stored->updated);
    EXPECT_EQ(stored->cache.buf, nullptr);
    EXPECT_EQ(list->count, 1u);
    bytes = 1;
    ASSERT_EQ(qacLobWriteAppend(conn_, stored, &bytes, &chars, "Z", 1), 0);
    // Ten bytes and the appended Z make 11, so this trim cuts nothing. It still counts as a
    // change, the third one for the same single entry.
    CodUint64 newlen = 11;
    ASSERT_EQ(qacLobTrim(conn_, stored, &newlen), 0) << codGetLastErrorMsg();
    EXPECT_EQ(list->count, 1u);  // one entry per locator
    EXPECT_EQ(std::string(readAll(stored)), "AB23456789Z");

    // A temporary is changed without being listed; a sequential write marks nothing.
    bytes = 1;
    ASSERT_EQ(qacLobWriteAppend(conn_, temp, &bytes, &chars, "t", 1), 0);
    EXPECT_TRUE(temp->updated);
    QacLobLocator* stored2 = decoded(QAC_SQLT_CLOB, "", serverLocator(0, 29, 1, kStoredClob.size()));
    write(stored2, "!");
    EXPECT_FALSE(stored2->updated);
    EXPECT_EQ(list->count, 1u);

    // Commit keeps the locator valid and no longer updated; rollback invalidates.
    qacLobListEndTransaction(conn_, COD_TRUE);
    EXPECT_FALSE(stored->updated);
    EXPECT_TRUE(stored->isValid);
    // The commit cleared the updated mark, so the locator is changed once more to give the
    // rollback something to invalidate.
    bytes = 1;
    ASSERT_EQ(qacLobWrite2(conn_, stored, &bytes, &chars, 1, "a", 1), 0);
    qacLobListEndTransaction(conn_, COD_FALSE);
    EXPECT_FALSE(stored->isValid);
    EXPECT_EQ(qacLobGetLength(conn_, stored, &bytes), -1);
    EXPECT_EQ(codGetErrorCode(), 8051u);

    // The locator is freed by hand below. Its slot is cleared first, or freeAll in TearDown would
    // free the same record again.
    for (QacLobLocator*& loc : lobs_.locs) {
        if (loc == stored) {
            loc = nullptr;
        }
    }
    EXPECT_EQ(qacLobDescFree(stored, QAC_SQLT_BLOB), 0);
    EXPECT_EQ(list->count, 0u);
    // Walking the list after the free touches nothing freed.
    qacLobListEndTransaction(conn_, COD_FALSE);
}

TEST_F(LobLocatorTest, AppendToAStoredLobMarksAndListsIt)
{
    // An empty source leaves the shared stored LOB's content as the other tests expect it.
    QacLobLocator* stored = decoded(QAC_SQLT_CLOB, "stored", serverLocator(0, 29, 1, kStoredClob.size()));
    QacLobLocator* empty = tempLob(QAC_SQLT_CLOB);
    List* list = conn_->updateKnlLobList;
    // The row's prefetched bytes must be in the cache at this point, or the later checks for an
    // empty cache would prove nothing.
    ASSERT_NE(stored->cache.buf, nullptr);
    // The second round appends to a locator that is already marked and listed, and the count must
    // still be 1.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(qacLobAppend(conn_, stored, empty), 0) << codGetLastErrorMsg();
        EXPECT_TRUE(stored->updated);
        EXPECT_EQ(stored->cache.buf, nullptr);
        EXPECT_EQ(stored->cache.len, 0u);
        ASSERT_EQ(list->count, 1u);
        // The list's elements are locator pointers, so listGet returns the address of one and it
        // takes a dereference to reach the locator.
        EXPECT_EQ(*static_cast<QacLobLocator**>(listGet(list, 0)), stored);
    }
    // The destination's lengths are the server's answer and the sum of the two.
    CodUint64 chars = 0;
    ASSERT_EQ(qacLobGetLength(conn_, stored, &chars), 0);
    EXPECT_TRUE(stored->lobCharLenValid);
    // length counts bytes while qacLobGetLength counts characters, so it is the byte size of the
    // text read that must match.
    EXPECT_EQ(readAll(stored).size(), stored->length);
}

// On a second connection of env: a temporary, a changed stored LOB (on the changed-LOB list) and
// one from the environment that a fetch filled with its whole value (held in its cache).
struct ThreeLocators {
    QacConnection* conn = nullptr;
    QacLobLocator* temp = nullptr;
    QacLobLocator* stored = nullptr;
    QacLobLocator* fetched = nullptr;
};

// Returns void because the ASSERT macros need it. They leave only this function, so callers wrap
// the call in ASSERT_NO_FATAL_FAILURE. The connection and the three locators become the caller's
// to free, as lobs_ does not know them.
void makeThree(QacEnv* env, ThreeLocators* t)
{
    ASSERT_EQ(qacAllocConn(env, &t->conn), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacConnect(t->conn, hostOf(lobServer()).c_str(), -2, "DEMO", -2, "demo", -2), 0)
        << codGetLastErrorMsg();
    ASSERT_EQ(qacLobDescAlloc(t->conn, QAC_SQLT_CLOB, &t->temp), 0);
    ASSERT_EQ(qacLobCreateTemporary(t->conn, t->temp), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacLobDescAlloc(t->conn, QAC_SQLT_BLOB, &t->stored), 0);
    std::vector<CodUint8> v = lobColumn("", serverLocator(0, 30, 2, kStoredBlob.size()));
    ASSERT_EQ(qacLobDecodeColumn(t->conn, v.data(), CodUint32(v.size()), QAC_SQLT_BLOB, t->stored), 0);
    CodUint64 bytes = 2;
    CodUint64 chars = 0;
    // The write is what puts the stored locator on the connection's list, so that freeing either
    // side has a list entry to deal with.
    ASSERT_EQ(qacLobWrite2(t->conn, t->stored, &bytes, &chars, 1, "AB", 2), 0) << codGetLastErrorMsg();
    ASSERT_EQ(t->conn->updateKnlLobList->count, 1u);
    // This record comes from the environment and meets the connection only when the decode fills
    // it, so it covers a different way of being attached than the other two.
    ASSERT_EQ(qacLobDescAllocWithEnv(env, &t->fetched), 0);
    v = lobColumn("inline", {});
    ASSERT_EQ(qacLobDecodeColumn(t->conn, v.data(), CodUint32(v.size()), QAC_SQLT_CLOB, t->fetched), 0);
    ASSERT_NE(t->fetched->cache.buf, nullptr);
}

// A locator let go by its connection or environment: every call fails as on a closed connection,
// on any handle.
void expectLetGo(QacConnection* conn, QacLobLocator* loc)
{
    CodUint64 length = 0;
    // conn may be a good, open connection. The 8012 then comes from the locator's own state and
    // not from the handle passed in.
    EXPECT_EQ(qacLobGetLength(conn, loc, &length), -1);
    EXPECT_EQ(codGetErrorCode(), 8012u);
    EXPECT_EQ(qacLobGetLengthb(conn, loc, &length), -1);
    EXPECT_EQ(codGetErrorCode(), 8012u);
    char buf[4];
    CodUint64 n = sizeof(buf);
    EXPECT_EQ(qacLobRead(conn, loc, &n, buf, sizeof(buf)), -1);
    EXPECT_EQ(codGetErrorCode(), 8012u);
    EXPECT_EQ(qacLobFreeTemporary(conn, loc), -1);
    EXPECT_EQ(codGetErrorCode(), 8012u);
    // Clears the last expected error so that it does not linger into the caller's next steps.
    codCleanError();
}

// Whichever side goes first must detach itself from the other. Otherwise the later free would
// follow a pointer into released memory.
TEST_F(LobLocatorTest, LocatorsAndTheirConnectionMayBeFreedInEitherOrder)
{
    for (bool connectionFirst : {true, false}) {
        SCOPED_TRACE(connectionFirst ? "connection first" : "locators first");
        ThreeLocators t;
        ASSERT_NO_FATAL_FAILURE(makeThree(env_, &t));
        if (connectionFirst) {
            // The three records outlive their connection here. They can still be passed to calls,
            // which fail, and still have to be freed one by one.
            qacFreeConn(t.conn);
            for (QacLobLocator* loc : {t.temp, t.stored, t.fetched}) {
                expectLetGo(conn_, loc);
            }
            // This call takes the environment instead of a connection, and it too reports the
            // locator as let go.
            QacUint16 csid = 0;
            EXPECT_EQ(qacLobCharSetId(env_, t.temp, &csid), -1);
            EXPECT_EQ(codGetErrorCode(), 8012u);
            codCleanError();
        }
        EXPECT_EQ(qacLobDescFree(t.temp, QAC_SQLT_CLOB), 0);
        EXPECT_EQ(qacLobDescFree(t.stored, QAC_SQLT_BLOB), 0);
        EXPECT_EQ(qacLobDescFree2(t.fetched), 0);
        if (!connectionFirst) {
            // Freeing the locators must already have emptied the list. It is read before
            // qacFreeConn because it is reached through the connection.
            EXPECT_EQ(t.conn->updateKnlLobList->count, 0u);
            qacFreeConn(t.conn);
        }
    }
    // The test's own connection is untouched by the other's locators.
    QacLobLocator* loc = tempLob(QAC_SQLT_BLOB);
    write(loc, "xyz");
    EXPECT_EQ(readAll(loc), "xyz");
}

// An allocator that counts the blocks it has out, and outlives the environment that uses it.
struct CountingHeap {
    // ctx is the CountingHeap itself, given to qacAllocEnvWithMemCb along with the callbacks. That
    // is how these static functions reach the counter.
    static QacPointer alloc(QacPointer ctx, CodSize size)
    {
        static_cast<CountingHeap*>(ctx)->live++;
        return malloc(size);
    }
    // realloc of a null pointer acts as an allocation and adds a block. Growing an existing block
    // replaces it, so the count stays the same.
    static QacPointer grow(QacPointer ctx, QacPointer ptr, CodSize size)
    {
        static_cast<CountingHeap*>(ctx)->live += ptr == nullptr ? 1 : 0;
        return realloc(ptr, size);
    }
    // Freeing null releases nothing and must not lower the count.
    static void release(QacPointer ctx, QacPointer ptr)
    {
        static_cast<CountingHeap*>(ctx)->live -= ptr != nullptr ? 1 : 0;
        free(ptr);
    }
    long live = 0;
};

// The same question one level up: records allocated through an environment's memory callbacks may
// outlive that environment. The counting heap shows whether anything leaks or is released
// elsewhere.
TEST_F(LobLocatorTest, LocatorsAndTheirEnvironmentMayBeFreedInEitherOrder)
{
    for (bool environmentFirst : {true, false}) {
        SCOPED_TRACE(environmentFirst ? "environment first" : "locators first");
        CountingHeap heap;
        QacHandle h = nullptr;
        ASSERT_EQ(qacAllocEnvWithMemCb(&h, &heap, CountingHeap::alloc, CountingHeap::grow, CountingHeap::release), 0);
        QacEnv* env = static_cast<QacEnv*>(h);
        ThreeLocators t;
        ASSERT_NO_FATAL_FAILURE(makeThree(env, &t));
        if (environmentFirst) {
            // In both orders the connection is freed before its environment. What varies is
            // whether the locators go before or after the two.
            qacFreeConn(t.conn);
            qacFreeEnv(env);
            // Only the records are left, each held by the allocator it came from.
            EXPECT_EQ(heap.live, 3);
            for (QacLobLocator* loc : {t.temp, t.stored, t.fetched}) {
                EXPECT_EQ(loc->env, nullptr);
                expectLetGo(conn_, loc);
            }
            // A record let go by its environment joins the one of the connection that fills it.
            std::vector<CodUint8> v = lobColumn("again", {});
            // conn_ belongs to the test's own environment, not to the one just freed. Decoding
            // through it takes the record over, so its env pointer changes and its value is
            // readable again.
            ASSERT_EQ(qacLobDecodeColumn(conn_, v.data(), CodUint32(v.size()), QAC_SQLT_CLOB, t.fetched), 0);
            EXPECT_EQ(t.fetched->env, env_);
            EXPECT_EQ(readAll(t.fetched), "again");
        }
        // When the environment is already gone, these frees still have to go through the counting
        // callbacks, or the final count would stay at 3.
        EXPECT_EQ(qacLobDescFree(t.temp, QAC_SQLT_CLOB), 0);
        EXPECT_EQ(qacLobDescFree(t.stored, QAC_SQLT_BLOB), 0);
        EXPECT_EQ(qacLobDescFree2(t.fetched), 0);
        if (!environmentFirst) {
            // The environment's own chain of locators must be empty by now, and it can be checked
            // only while the environment exists.
            EXPECT_EQ(env->lobs, nullptr);
            qacFreeConn(t.conn);
            qacFreeEnv(env);
        }
        EXPECT_EQ(heap.live, 0);
    }
}

// The append needs a LOB the server knows, so the client first turns the in-row value into an
// ordinary temporary and then appends to it. The caller keeps using the same locator.
TEST_F(LobLocatorTest, InRowTemporaryIsReplacedBeforeItChanges)
{
    // An in-row temporary's whole value came with the row; the server knows no LOB for it.
    std::vector<CodUint8> inRow = serverLocator(QAC_LOB_LOCATOR_TEMP_IN_ROW, 29, 424242, 5);
    QacLobLocator* loc = decoded(QAC_SQLT_CLOB, "hello", inRow);
    EXPECT_EQ(loc->length, 5u);
    // With a byte count of 0 the amount is taken in characters: the six of " world". Added to the
    // five of hello they give the 11 checked below.
    CodUint64 bytes = 0;
    CodUint64 chars = 6;
    ASSERT_EQ(qacLobWriteAppend(conn_, loc, &bytes, &chars, " world", 6), 0) << codGetLastErrorMsg();
    EXPECT_EQ(loc->innerType, QAC_LOB_LOCATOR_TEMP);
    EXPECT_EQ(loc->lobCharLen, 11u);
    EXPECT_EQ(readAll(loc), "hello world");
    // The LOB has been replaced by one that exists on the server, so freeing it is an ordinary
    // request and succeeds.
    EXPECT_EQ(qacLobFreeTemporary(conn_, loc), 0) << codGetLastErrorMsg();
}

TEST_F(LobLocatorTest, ImplicitUploadLeavesATemporaryHoldingTheValue)
{
    std::string text(70000, 'q');
    text += "\xE4\xB8\xAD";  // converted on the way when the sets differ
    QacLobLocator* loc = nullptr;
    ASSERT_EQ(qacLobImplicitUpload(conn_, QAC_SQLT_CLOB, reinterpret_cast<const CodUint8*>(text.data()),
                                   CodUint32(text.size()), &loc),
              0)
        << codGetLastErrorMsg();
    // The upload hands a new locator to the caller. Adding it to lobs_ lets TearDown free the
    // record.
    lobs_.locs.push_back(loc);
    EXPECT_EQ(loc->innerType, QAC_LOB_LOCATOR_TEMP);
    EXPECT_EQ(loc->locLen, 80);
    CodUint64 chars = 0;
    // The text is 70003 bytes long, but its last three bytes are one character, so the count is
    // 70001.
    EXPECT_EQ(qacLobGetLength(conn_, loc, &chars), 0);
    EXPECT_EQ(chars, 70001u);
    EXPECT_EQ(readAll(loc), text);
    // Ends only the temporary on the server. The client's record stays in lobs_ and is freed
    // there.
    EXPECT_EQ(qacLobDoFreeTemporary(conn_, loc), 0);

    QacLobLocator* none = nullptr;
    // The upload does not take an NCLOB: the type is refused with the same code as an unknown
    // type.
    EXPECT_EQ(qacLobImplicitUpload(conn_, QAC_SQLT_NCLOB, nullptr, 0, &none), -1);
    EXPECT_EQ(codGetErrorCode(), 8009u);
    // Invalid client text fails before anything stays on the server.
    const CodUint8 bad[] = {0xFF, 0xFE, 0x41};
    // 0xFF cannot begin a character in UTF-8, so the conversion fails. The null result shows that
    // the caller has no locator to free.
    EXPECT_EQ(qacLobImplicitUpload(conn_, QAC_SQLT_CLOB, bad, 3, &none), -1);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
