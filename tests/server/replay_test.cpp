// The statements zortestd answers with its replayed rows: the plain table, its owner-qualified
// form and the eight numbered tables of the export's table mode.
#include <gtest/gtest.h>

#include "zts_replay.h"

namespace {

// Calls the matcher directly, with no link to a server. The cases fix its rules: unquoted names
// match in either case, quoted ones only in capitals; a number suffix must be 1 to 8; at most one
// owner may precede the table; blanks around the star are optional. A quoted owner before an
// unquoted table is refused, as is any further clause.
TEST(ServerReplay, QueriesAnsweredWithTheReplayedRows)
{
    struct Case {
        const char* sql;
        bool replayed;
    } cases[] = {
        {"SELECT * FROM zts_replay", true},
        {"select *\n  from Zts_Replay ", true},
        {"select * from DEMO.ZTS_REPLAY", true},
        {"select * from demo.zts_replay_1", true},
        {"select * from ZTS_REPLAY_8", true},
        {"select * from sys$1.ZTS_REPLAY_5", true},
        {"select * from ZTS_REPLAY_0", false},
        {"select * from ZTS_REPLAY_9", false},
        {"select * from ZTS_REPLAY_10", false},
        {"select * from .ZTS_REPLAY", false},
        {"select * from a.b.ZTS_REPLAY", false},
        {"select * from DEMO.OTHER", false},
        {"select * from ZTS_REPLAYX", false},
        {"select * from ZTS_REPLAY where 1 = 1", false},
        {"select a from ZTS_REPLAY", false},
        {"select * from", false},
        {"select *from zts_replay", true},
        {"select*from zts_replay", true},
        {"SELECT\t*\r\nFROM\fzts_replay\v", true},
        {"select ** from zts_replay", false},
        {"select *from", false},
        {"select * from \"DEMO\".\"ZTS_REPLAY\"", true},
        {"select * from \"ZTS_REPLAY_2\"", true},
        {"select * from \"zts_replay\"", false},
        {"select * from \"DEMO\".ZTS_REPLAY", false},
        {"select * from \"DEMO\".\"ZTS_REPLAY", false},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the
        // streamed text shows which statement failed.
        EXPECT_EQ(zts::isReplayQuery(c.sql), c.replayed) << c.sql;
    }
}

}  // namespace
