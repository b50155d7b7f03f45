// A small client of zortestd for the server's protocol tests, written from the wire layouts and
// independent of the server's code.
#ifndef TESTS_SERVER_PROTOCOL_CLIENT_H
#define TESTS_SERVER_PROTOCOL_CLIENT_H

#include <optional>
#include <string>
#include <vector>

#include "server/raw_link.h"

// All zeros until a record is read. Code 0 is therefore what a test sees when no record came.
struct AckError {
    uint32_t line = 0, column = 0, code = 0;
    std::string msg;
};

// An execute, direct-execute or fetch acknowledgement taken apart.
struct ExecAck {
    // The result is 0 for success, 1 for success with a warning and -1 for an error. The client
    // itself sets -2 when the reply is too short to take apart.
    uint8_t cmd = 0;
    int8_t result = 0;
    std::optional<AckError> record;  // error or warning
    uint16_t stmtId = 0, columns = 0, params = 0;
    uint8_t kind = 0;
    uint32_t batchRows = 0;
    // Not zero when the last row of the packet is cut between two columns and goes on in the next
    // fetch.
    uint16_t margin = 0;
    uint64_t affected = 0;
    // Two bits of the answer; 1 while a transaction is open.
    uint8_t xact = 0;
    bool moreRows = false;
    struct Column {
        uint16_t id, size;
        uint8_t type, precision;
        int8_t scale;
        bool nullable;
        bool invisible = false;
        bool isChar = false;  // size counts characters
        std::string name;
    };
    std::vector<Column> desc;
    std::vector<std::optional<Bytes>> values;  // every row value after the description; null as empty optional
};

// One session on one link. Requests are built with put and answers read with num, both in the byte
// order given at construction, which must be the server's. Row values are the exception and are
// read as little-endian throughout.
class TestClient {
public:
    explicit TestClient(bool big = false) : big_(big) {}

    // Reads width bytes at offset at without checking the size, so the caller must know that they
    // are there.
    uint64_t num(const Bytes& b, size_t at, int width) const
    {
        return big_ ? readBe(&b[at], width) : readLe(&b[at], width);
    }
    void put(Bytes& b, uint64_t v, int width) const { big_ ? appendBe(b, v, width) : appendLe(b, v, width); }

    bool connect(uint16_t port) { return link_.connect(port); }

    // Logs in; false with the acknowledgement kept in lastAck when the server refused.
    bool login(uint16_t port, const std::string& user, const std::string& password, uint32_t version = 0x1000009)
    {
        // lastAck is filled by the login exchange, so it is only looked at when that came through.
        // The session id and key are taken on success alone; a refused login leaves them as they
        // were.
        if (!link_.connect(port) || !rawLogin(link_, user, password, lastAck, big_, version)) {
            return false;
        }
        if (int8_t(lastAck[5]) != 0) {
            return false;
        }
        sid = uint16_t(num(lastAck, 8, 2));
        skey = uint32_t(num(lastAck, 16, 4));
        return true;
    }

    // The error record of an answer; a reply too short to hold one (none came) gives code 0 and
    // says so in the message.
    bool holdsErrorRecord(const Bytes& p) const { return p.size() >= 24 && p.size() - 24 >= num(p, 20, 4); }
    AckError error(const Bytes& p) const
    {
        AckError e;
        // The record follows the 8-byte head: line, column, code and message length in four bytes
        // each, then the text at byte 24.
        if (!holdsErrorRecord(p)) {
            e.msg = "no error record in a reply of " + std::to_string(p.size()) + " bytes";
            return e;
        }
        e.line = uint32_t(num(p, 8, 4));
        e.column = uint32_t(num(p, 12, 4));
        e.code = uint32_t(num(p, 16, 4));
        uint32_t n = uint32_t(num(p, 20, 4));
        e.msg.assign(p.begin() + 24, p.begin() + 24 + n);
        return e;
    }

    // Sends a request and returns the answer, collecting server output on the way.
    Bytes call(uint8_t cmd, const Bytes& body, uint8_t flags = 0)
    {
        Bytes ack;
        if (!link_.send(request(cmd, body, big_, flags))) {
            return ack;
        }
        // Command 11 marks a packet of server output sent ahead of the real answer. Its text
        // begins after the 8-byte head; the first packet with another command ends the loop and is
        // the answer.
        while (link_.packet(ack, big_) && ack[4] == 11) {
            output.emplace_back(ack.begin() + 8, ack.end());
        }
        return ack;
    }

    Bytes execBody(const std::string& sql, uint8_t flags, uint16_t stmt, uint16_t paramCount, uint16_t rows,
                   bool withSql) const
    {
        Bytes b;
        put(b, stmt, 2);
        b.push_back(flags);
        b.push_back(0);
        put(b, paramCount, 2);
        put(b, rows, 2);
        put(b, 0, 4);
        if (withSql) {
            // The text length is shifted left by one because the lowest bit says whether more text
            // follows in another packet. Here it stays 0: a text of 18 bytes is announced as 36.
            put(b, uint32_t(sql.size()) << 1, 4);
            appendText(b, sql);
        }
        return b;
    }

    // Direct execution; params are the parameter attributes and rows, already encoded.
    ExecAck direct(const std::string& sql, uint8_t flags = 1, const Bytes& params = {}, uint16_t paramCount = 0,
                   uint16_t rows = 1)
    {
        // 0xFFFF stands where a statement id would be, as none exists yet.
        Bytes b = execBody(sql, flags, 0xFFFF, paramCount, rows, true);
        b.insert(b.end(), params.begin(), params.end());
        return parse(call(12, b), true);
    }

    ExecAck execute(uint16_t stmt, const Bytes& params = {}, uint16_t paramCount = 0, uint16_t rows = 1,
                    uint8_t flags = 1)
    {
        Bytes b = execBody("", flags, stmt, paramCount, rows, false);
        b.insert(b.end(), params.begin(), params.end());
        return parse(call(4, b), false);
    }

    ExecAck fetch(uint16_t stmt)
    {
        Bytes b;
        put(b, stmt, 2);
        put(b, 0, 2);
        return parse(call(5, b), false);
    }

    // The prepare acknowledgement: statement id, columns, parameters, kind in an ExecAck.
    ExecAck prepare(const std::string& sql)
    {
        Bytes b;
        put(b, 0xFFFF, 2);
        put(b, 0, 2);
        put(b, uint32_t(sql.size()) << 1, 4);
        appendText(b, sql);
        Bytes p = call(3, b);
        ExecAck a;
        a.cmd = p.empty() ? 0 : p[4];
        a.result = p.empty() ? -2 : int8_t(p[5]);
        if (a.result == -1) {
            a.record = error(p);
            return a;
        }
        size_t at = 8;
        a.stmtId = uint16_t(num(p, at, 2));
        a.columns = uint16_t(num(p, at + 2, 2));
        a.params = uint16_t(num(p, at + 4, 2));
        a.kind = p[at + 6];
        at += 8;
        readDesc(p, at, a);
        return a;
    }

    // The direct flag must match the request: only a direct execution is answered with statement
    // id, counts and column descriptions around the row figures.
    ExecAck parse(const Bytes& p, bool direct) const
    {
        ExecAck a;
        if (p.size() < 8) {
            a.result = -2;
            return a;
        }
        a.cmd = p[4];
        a.result = int8_t(p[5]);
        size_t at = 8;
        if (a.result == -1 || a.result == 1) {
            if (!holdsErrorRecord(p)) {
                a.result = -2;
                return a;
            }
            a.record = error(p);
            // A warning is followed by the normal answer. With the message "careful" that begins
            // at 8 + 16 + 7 = 31; an error has nothing more to read.
            at += 16 + a.record->msg.size();
            if (a.result == -1) {
                return a;
            }
        }
        if (direct) {
            a.stmtId = uint16_t(num(p, at, 2));
            a.columns = uint16_t(num(p, at + 2, 2));
            a.params = uint16_t(num(p, at + 4, 2));
            a.kind = p[at + 6];
            at += 8;
        }
        a.batchRows = uint32_t(num(p, at, 4));
        a.margin = uint16_t(num(p, at + 6, 2));
        // One 64-bit word holds three things: rows affected in the low 40 bits, the transaction
        // state in bits 40 and 41, and in bit 44 whether rows are left to fetch. 0x10000000001
        // means one row affected, a transaction open and no rows left.
        uint64_t bits = num(p, at + 8, 8);
        a.affected = bits & 0xFFFFFFFFFFull;
        a.xact = uint8_t((bits >> 40) & 3);
        a.moreRows = ((bits >> 44) & 1) != 0;
        at += 16;
        if (direct) {
            readDesc(p, at, a);
        }
        // Values carry no row marks, so they are collected in one flat list up to the end of the
        // packet; tests find a value by row * columns + column.
        while (at < p.size()) {
            uint8_t lead = p[at++];
            if (lead == 255) {
                a.values.emplace_back();
                continue;
            }
            size_t n = lead;
            if (lead == 253) {
                n = readLe(&p[at], 2);  // row values come in the client's order
                at += 2;
            }
            a.values.emplace_back(Bytes(p.begin() + at, p.begin() + at + n));
            at += n;
        }
        return a;
    }

    std::string text(const std::optional<Bytes>& v) const { return v ? std::string(v->begin(), v->end()) : "<null>"; }

    RawLink& link() { return link_; }

    Bytes lastAck;
    uint16_t sid = 0;
    uint32_t skey = 0;
    // Grows over the calls until the test clears it.
    std::vector<std::string> output;

private:
    // Moves at past all descriptions to the first row value. Each entry is left by its own length
    // byte, so the name's end does not matter for finding the next one.
    void readDesc(const Bytes& p, size_t& at, ExecAck& a) const
    {
        for (uint16_t c = 0; c < a.columns; c++) {
            uint8_t len = p[at++];
            ExecAck::Column col;
            col.id = uint16_t(num(p, at, 2));
            col.size = uint16_t(num(p, at + 2, 2));
            col.type = p[at + 4];
            col.precision = p[at + 5];
            col.scale = int8_t(p[at + 6]);
            col.nullable = (p[at + 7] & 1) != 0;
            col.invisible = (p[at + 7] & 2) != 0;
            col.isChar = (p[at + 7] & 4) != 0;
            col.name.assign(p.begin() + at + 9, p.begin() + at + 9 + p[at + 8]);
            a.desc.push_back(col);
            at += len;
        }
        // The parameters' names follow the columns, 255 standing for a marker without a name. They
        // are skipped, but must be walked over to reach the rows.
        for (uint16_t i = 0; i < a.params; i++) {
            uint8_t len = p[at++];
            at += len == 255 ? 0 : len;
        }
    }

    bool big_;
    RawLink link_;
};

// Every value after an answer's description, as texts.
inline std::vector<std::string> texts(const TestClient& c, const ExecAck& a)
{
    std::vector<std::string> out;
    for (const auto& v : a.values) {
        out.push_back(c.text(v));
    }
    return out;
}

#endif
