/*
 * zts_replay.cpp
 *    The replayed result: its rows, the cycle of fetch acknowledgements encoded once per packet
 *    size and byte order, and the fetches that send those packets with their row numbers patched.
 */
#include "zts_replay.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "number/oxi_number_data.h"
#include "string/oxi_ascii_number.h"
#include "utils/oxi_date.h"
#include "zts_session.h"

namespace zts {
namespace {

// Serves a made-up result from packets encoded ahead of time. buildCycle fills them with 1000 rows
// through putRow, leaving the acknowledgement and the IDs zero, and cycleFor keeps the finished
// cycle for all sessions with the same packet size and byte order. Session::replayExecuted puts a
// statement at the start; each sendReplay then copies the next packet, patches IDs, length and
// acknowledgement, and moves the row and packet positions on together. The remaining functions
// recognise the query and describe its columns, whose order must agree with putRow.
constexpr uint32_t kErrProtocol = 410;
constexpr size_t kAckSize = 16;
// The LL keeps the product in 64 bits: 86,400,000,000 does not fit in 32.
constexpr int64_t kUsPerDay = 86400LL * 1000000;
// 1 hour, 2 minutes and 3.456789 seconds in microseconds, so neighbouring rows differ in every
// part of the time.
constexpr int64_t kStampStepUs = 3723456789LL;

// One packet of the cycle: head, zeroed acknowledgement, whole rows with ID 0.
struct CyclePacket {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> rowStarts;  // offset of each row; its first value is the ID
};

struct Cycle {
    std::vector<CyclePacket> packets;
};

// The fields not set here are zero, which makes the base midnight. Rows add microseconds to it.
CodDate baseDate()
{
    CodDateStruct ds{};
    ds.year = 2020;
    ds.month = 1;
    ds.day = 1;
    CodDate d = 0;
    codGetDate(&d, &ds);
    return d;
}

// The buffer has room to spare: the longest text, "customer name number 999", has 24 characters.
bool putText(OutPacket& p, const char* fmt, uint32_t k)
{
    char buf[40];
    int n = snprintf(buf, sizeof buf, fmt, k);
    return p.rowBytes(buf, size_t(n));
}

bool putNumber(OutPacket& p, uint32_t k)
{
    // Counted in ten-thousandths: k = 1 gives -398765433, written as -39876.5433.
    int64_t v = int64_t(k) * 1234567 - 400000000;
    char text[40];
    uint64_t mag = uint64_t(v < 0 ? -v : v);
    // The sign is written apart from the digits because the whole part can be zero: k = 324 gives
    // -292, which must become -0.0292. %04llu keeps the leading zeros of the fraction.
    int n = snprintf(text, sizeof text, "%s%llu.%04llu", v < 0 ? "-" : "", (unsigned long long)(mag / 10000),
                     (unsigned long long)(mag % 10000));
    CodText t{text, uint32_t(n), 0};
    CodNumber num{};
    if (asciiNumberFromText(&t, &num) != 0) {
        return false;
    }
    uint8_t data[24] = {0};
    CodBytes b{data, 0, 0};
    codNumberEncode(&num, &b);
    return p.rowBytes(data, b.size);
}

// The values of a row with k = i % 1000, the ID left 0 for the fetch to fill in.
bool putRow(OutPacket& p, uint32_t k)
{
    // Worked out on the first row and then shared; C++ makes this initialisation happen once even
    // when threads race.
    static const CodDate base = baseDate();
    uint64_t rate;
    // Eighths are exact in binary, so no rounding enters the value. The bits are copied because
    // rowU64 takes an integer.
    double r = double(k) / 8;
    memcpy(&rate, &r, 8);
    // The chain stops at the first value that does not fit, leaving a partial row for buildCycle
    // to cut off. For k = 7 the row has QTY -4741, RATE 0.875, CODE K00007, FLAG -43 and NOTE
    // "note 7".
    bool ok = p.rowU64(0) && p.rowU32(uint32_t(int32_t(k) * 37 - 5000)) && putNumber(p, k) &&
              putText(p, "customer name number %u", k) && p.rowU64(uint64_t(base + int64_t(k) * kUsPerDay)) &&
              p.rowU64(uint64_t(base + int64_t(k) * kStampStepUs)) && p.rowU64(rate) && putText(p, "K%05u", k) &&
              p.rowU16(uint16_t(int16_t(k % 100) - 50));
    return ok && (k % 10 == 0 ? p.rowNull() : putText(p, "note %u", k));
}

std::unique_ptr<Cycle> buildCycle(size_t cap, bool big)
{
    auto cycle = std::make_unique<Cycle>();
    for (uint32_t j = 0; j < kReplayCycle;) {
        OutPacket p(cap, big);
        p.begin(CMD_FETCH);
        CyclePacket cp;
        // These 16 zero bytes hold the place of the acknowledgement, which sendReplay writes over
        // in its copy.
        if (!p.u64(0) || !p.u64(0)) {
            return nullptr;
        }
        while (j < kReplayCycle) {
            size_t at = p.size();
            // Row 1 gets k = 1 and the last row of the cycle k = 0, so that row i has k = i % 1000
            // on every pass.
            if (!putRow(p, (j + 1) % kReplayCycle)) {
                // Removes the part of the row that was written. As j has not moved, the same row
                // opens the next packet.
                p.bytes().resize(at);
                break;
            }
            cp.rowStarts.push_back(uint32_t(at));
            j++;
        }
        if (cp.rowStarts.empty()) {
            return nullptr;  // not even one row fits
        }
        cp.bytes = p.finish();
        cycle->packets.push_back(std::move(cp));
    }
    return cycle;
}

// The cycle for a packet size and byte order, built on first use and kept; null when rows do not
// fit the packets.
const Cycle* cycleFor(size_t cap, bool big)
{
    static std::mutex mu;
    static std::map<std::pair<size_t, bool>, std::unique_ptr<Cycle>> cycles;
    // Held while a cycle is built, so sessions that ask for the same one at the same time wait and
    // share a single copy.
    std::lock_guard<std::mutex> lock(mu);
    auto key = std::make_pair(cap, big);
    auto it = cycles.find(key);
    if (it == cycles.end()) {
        // A null result is stored as well, so a packet size that is too small is not tried again.
        it = cycles.emplace(key, buildCycle(cap, big)).first;
    }
    // Entries are not erased or replaced, so the pointer can be used after the lock is released.
    return it->second.get();
}

}  // namespace

namespace {

// Only word is converted; upper has to be in upper case already.
bool sameUpper(std::string_view word, std::string_view upper)
{
    return word.size() == upper.size() &&
           std::equal(word.begin(), word.end(), upper.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// ZTS_REPLAY or ZTS_REPLAY_1 .. ZTS_REPLAY_8, behind an optional owner: the tables of the
// export's table mode all serve the same rows.
bool isReplayTable(std::string_view word)
{
    // "OWNER"."ZTS_REPLAY" as an export writes it: the quotes go, the names then match exactly.
    std::string unquoted;
    if (word.find('"') != std::string_view::npos) {
        bool inside = false;
        for (size_t i = 0; i < word.size(); i++) {
            char c = word[i];
            if (c == '"') {
                inside = !inside;
            } else if (!inside && c != '.') {
                return false;
            } else {
                unquoted += c;
            }
        }
        // The search is in upper case, so a quoted "zts_replay" is refused although the bare word
        // would match.
        if (inside || unquoted.find("ZTS_REPLAY") == std::string::npos) {
            return false;
        }
        // word now looks into unquoted, which is why that string is declared outside this block.
        word = unquoted;
    }
    size_t dot = word.find('.');
    if (dot != std::string_view::npos) {
        std::string_view owner = word.substr(0, dot);
        if (owner.empty() || !std::all_of(owner.begin(), owner.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
            })) {
            return false;
        }
        // Only the first dot is split off: A.B.ZTS_REPLAY leaves B.ZTS_REPLAY, which matches no
        // name below.
        word = word.substr(dot + 1);
    }
    if (sameUpper(word, "ZTS_REPLAY")) {
        return true;
    }
    return word.size() == 12 && sameUpper(word.substr(0, 11), "ZTS_REPLAY_") && word[11] >= '1' && word[11] <= '8';
}

}  // namespace

bool isReplayQuery(std::string_view sql)
{
    static const char* const words[] = {"SELECT", "*", "FROM"};
    size_t w = 0;
    for (size_t i = 0; i < sql.size();) {
        if (std::isspace(static_cast<unsigned char>(sql[i]))) {
            i++;
            continue;
        }
        // A '*' is a word of its own: SQL needs no blank on either side of it.
        size_t end = i + 1;
        while (sql[i] != '*' && end < sql.size() && !std::isspace(static_cast<unsigned char>(sql[end])) &&
               sql[end] != '*') {
            end++;
        }
        std::string_view word = sql.substr(i, end - i);
        // A fifth word fails at once, so a WHERE clause or an alias sends the query down the
        // ordinary path. "select*from zts_replay" still gives the four words.
        if (w >= 4 || (w < 3 && !sameUpper(word, words[w])) || (w == 3 && !isReplayTable(word))) {
            return false;
        }
        w++;
        i = end;
    }
    return w == 4;
}

std::string replayCatalogScript()
{
    // Name, type, length, precision and scale. The last three go into the SQL unquoted, so the
    // text NULL becomes a real NULL.
    static const char* const cols[][5] = {
        {"ID", "BIGINT", "8", "NULL", "NULL"},       {"QTY", "INTEGER", "4", "NULL", "NULL"},
        {"AMOUNT", "NUMBER", "22", "20", "4"},       {"NAME", "VARCHAR", "30", "NULL", "NULL"},
        {"CREATED", "DATE", "8", "NULL", "NULL"},    {"UPDATED", "TIMESTAMP", "8", "6", "NULL"},
        {"RATE", "DOUBLE", "8", "NULL", "NULL"},     {"CODE", "VARCHAR", "8", "NULL", "NULL"},
        {"FLAG", "SMALLINT", "2", "NULL", "NULL"},   {"NOTE", "VARCHAR", "30", "NULL", "NULL"},
    };
    std::string s = "INSERT INTO zts_cat_tables VALUES ('DEMO', 'ZTS_REPLAY', 'USERS', 2, 255, 10, 0, 'N', 'HEAP', 'N',"
                    " 'Y', 'NONE', NULL, NULL, 'N', NULL, 'N', 'N', 'DISABLE', 'DISABLE', 'DISABLE', 'DISABLE', 1,"
                    " 'N', 'N');\n";
    for (size_t i = 0; i < sizeof cols / sizeof cols[0]; i++) {
        bool text = std::string(cols[i][1]) == "VARCHAR";
        s += std::string("INSERT INTO zts_cat_tab_cols VALUES ('DEMO', 'ZTS_REPLAY', '") + cols[i][0] + "', " +
             std::to_string(i) + ", NULL, '" + cols[i][1] + "', " + cols[i][2] + ", " + cols[i][3] + ", " +
             cols[i][4] + ", NULL, '" + (i == 0 ? "N" : "Y") + "', " + (text ? "'B'" : "NULL") +
             ", NULL, NULL, NULL, " + (text ? cols[i][2] : "0") + ", 'Y');\n";
    }
    return s;
}

void replayColumns(std::vector<ColType>& cols, std::vector<std::string>& names)
{
    cols = {{T_BIGINT, 8, 0, 0},   {T_INTEGER, 4, 0, 0}, {T_NUMBER, 18, 20, 4}, {T_VARCHAR, 30, 0, 0},
            {T_DATE, 8, 0, 0},     {T_TIMESTAMP, 8, 0, 0}, {T_DOUBLE, 8, 0, 0}, {T_VARCHAR, 8, 0, 0},
            {T_SMALLINT, 2, 0, 0}, {T_VARCHAR, 30, 0, 0}};
    names = {"ID", "QTY", "AMOUNT", "NAME", "CREATED", "UPDATED", "RATE", "CODE", "FLAG", "NOTE"};
}

bool Session::replayExecuted(Stmt& s, bool& more, SqlError& e)
{
    s.replayNext = 0;
    s.replayPacket = 0;
    // Checked at execution so that the client learns here, not on its first fetch, that no row
    // fits its packets. It also builds the cycle ahead of the fetches.
    if (cycleFor(cap_, big_) == nullptr) {
        e = {kErrProtocol, "protocol error, packet size too small", 0, 0};
        return false;
    }
    more = srv_.settings().replayRows > 0;  // every row follows on fetches
    return true;
}

bool Session::sendReplay(Stmt& s)
{
    const uint64_t total = srv_.settings().replayRows;
    const Cycle* cycle = cycleFor(cap_, big_);
    if (cycle == nullptr) {
        return sendError(CMD_FETCH, {kErrProtocol, "protocol error, packet size too small"});
    }
    const CyclePacket& cp = cycle->packets[s.replayPacket];
    // The inner min keeps the subtraction from going below zero once all rows are sent; a further
    // fetch gets 0 rows.
    uint32_t rows = uint32_t(std::min<uint64_t>(cp.rowStarts.size(), total - std::min(total, s.replayNext)));
    // A partial packet is cut where the first unwanted row starts: with 5 rows left in a packet of
    // 40, the length is rowStarts[5]. Without rows, the head and the acknowledgement remain.
    size_t len = rows == 0 ? kHeadSize + kAckSize : rows < cp.rowStarts.size() ? cp.rowStarts[rows] : cp.bytes.size();
    // Works on a copy because the cycle is shared with other sessions.
    replayBuf_.assign(cp.bytes.begin(), cp.bytes.begin() + long(len));
    for (uint32_t r = 0; r < rows; r++) {
        // The + 1 steps over the length byte in front of the ID. IDs count from 1 and go on rising
        // across cycles.
        putU64(replayBuf_.data() + cp.rowStarts[r] + 1, s.replayNext + r + 1, false);
    }
    s.replayNext += rows;
    // Stays in step with replayNext because only the last packet of a result can be cut short.
    s.replayPacket = (s.replayPacket + 1) % cycle->packets.size();
    putU32(replayBuf_.data(), uint32_t(len), big_);
    // Comes after replayNext has moved on, so the flag tells whether rows remain behind this
    // packet.
    putExecAck(replayBuf_.data() + kHeadSize, rows, 0, 0, s.replayNext < total);
    if (!link_.sendRaw(replayBuf_)) {
        open_ = false;
        return false;
    }
    return true;
}

}  // namespace zts
