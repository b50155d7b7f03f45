/*
 * zts_replay.h
 *    The replayed result: with --replay-rows N the query "SELECT * FROM zts_replay" (also
 *    "<owner>.zts_replay", "OWNER"."ZTS_REPLAY" and the tables zts_replay_1 to zts_replay_8) returns N
 *    rows of ten columns made up by the server itself, served from fetch acknowledgements encoded
 *    once per packet size and byte order, so that fetching clients, not the server, set the pace.
 *
 * Row i (from 1) with k = i % 1000:
 *   ID BIGINT i; QTY INTEGER k*37-5000; AMOUNT NUMBER(20,4) (k*1234567-400000000)/10000;
 *   NAME VARCHAR(30) 'customer name number ' || k; CREATED DATE 2020-01-01 + k days;
 *   UPDATED TIMESTAMP 2020-01-01 00:00:00 + k*3723.456789 seconds; RATE DOUBLE k/8;
 *   CODE VARCHAR(8) 'K' || k in five digits; FLAG SMALLINT k%100-50;
 *   NOTE VARCHAR(30) NULL when k%10 = 0, else 'note ' || k.
 */
#ifndef ZTS_REPLAY_H
#define ZTS_REPLAY_H

#include <string>
#include <string_view>
#include <vector>

#include "zts_sql.h"

namespace zts {

// Rows after which the values repeat (but ID): one cycle of acknowledgements serves them all.
constexpr uint32_t kReplayCycle = 1000;

// Whether sql is the replayed query, blanks and letter case aside: "SELECT * FROM" and the table
// ZTS_REPLAY, or ZTS_REPLAY_1 to ZTS_REPLAY_8, each with or without an owner.
bool isReplayQuery(std::string_view sql);

// The replayed result as the table ZTS_REPLAY of DEMO in the catalogue, for an export to read.
std::string replayCatalogScript();

// Wire types and names of the replayed columns.
void replayColumns(std::vector<ColType>& cols, std::vector<std::string>& names);

}  // namespace zts

#endif
