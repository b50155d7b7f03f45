// zortestd driven with hand-written bytes: greeting, login, query, fetch, free and logout.
#include <gtest/gtest.h>

#include "server/raw_link.h"
#include "support/zortestd_fixture.h"

namespace {

class RawSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sharedTestServer().alive());
        ASSERT_TRUE(link_.connect(sharedTestServer().port()));
    }

    Bytes recv()
    {
        Bytes p;
        EXPECT_TRUE(link_.packet(p));
        return p;
    }

    RawLink link_;
};

TEST_F(RawSocket, LoginQueryFetchAndLogoutByHand)
{
    // Greeting: little-endian, no encryption, UTF8, packet size 131072, the identify number.
    Bytes greeting;
    ASSERT_TRUE(link_.read(16, greeting));
    EXPECT_EQ(greeting, (Bytes{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 'Z', 'O', 'R', 'D', 'B', 'S', 'R', 'V'}));

    // Login of PLAINUSER: version 0x1000009, password method, user, os user, host, program.
    Bytes login = {0x2E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                   0x09, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
                   0x09, 'P', 'L', 'A', 'I', 'N', 'U', 'S', 'E', 'R',
                   0x04, 't', 'e', 's', 't',
                   0x09, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't',
                   0x04, 'r', 'a', 'w', '1'};
    ASSERT_TRUE(link_.send(login));
    Bytes challenge = recv();
    ASSERT_EQ(challenge.size(), 36u);
    // Plain scheme, plain answer, no salt, 16 characters of key material.
    EXPECT_EQ(Bytes(challenge.begin(), challenge.begin() + 20),
              (Bytes{0x24, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x10, 0x00}));

    // The plain answer is the password, its u16 length as stored.
    Bytes answer = {0x15, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0B, 0x00,
                    'p', 'l', 'a', 'i', 'n', '_', 'P', 'a', 's', 's', '4'};
    ASSERT_TRUE(link_.send(answer));
    Bytes ack = recv();
    ASSERT_GE(ack.size(), 21u);
    EXPECT_EQ(ack[4], 0x10);
    EXPECT_EQ(ack[5], 0x00);
    EXPECT_NE(readLe(&ack[8], 2), 0u);                        // session id
    EXPECT_EQ(Bytes(ack.begin() + 10, ack.begin() + 16), (Bytes{0x00, 0x00, 0x09, 0x00, 0x00, 0x01}));
    EXPECT_EQ(ack.back(), 0x00);                              // info ends with its zero byte

    // Session parameters: the request carries the last acknowledgement's bytes back.
    Bytes sp = ack;
    sp[4] = 0x0E;
    ASSERT_TRUE(link_.send(sp));
    Bytes params = recv();
    EXPECT_EQ(params[4], 0x0E);
    EXPECT_EQ(params[5], 0x00);
    EXPECT_EQ(readLe(&params[8], 2), 9u);
    std::string text(params.begin(), params.end());
    EXPECT_NE(text.find("DATE_FORMAT"), std::string::npos);
    EXPECT_NE(text.find(std::string("\x08NCHARSET\x02\x04\x00", 12)), std::string::npos);

    // Client information: count 1 as stored, one pair of row texts.
    Bytes info = {0x17, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x01, 0x00,
                  0x07, 'P', 'R', 'O', 'C', 'E', 'S', 'S', 0x04, '4', '2', '4', '2'};
    ASSERT_TRUE(link_.send(info));
    EXPECT_EQ(recv(), (Bytes{0x08, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00}));

    // Direct execute: new statement, autocommit, no parameters, then the text of 55 bytes.
    const char sql[] = "SELECT dname, loc FROM dept WHERE deptno<=20 ORDER BY 1";
    ASSERT_EQ(sizeof sql - 1, 55u);
    Bytes exec = {0x4F, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,
                  0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x6E, 0x00, 0x00, 0x00};
    exec.insert(exec.end(), sql, sql + 55);
    ASSERT_TRUE(link_.send(exec));
    Bytes result = recv();
    Bytes expected = {
        0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,
        // statement 1, two columns, no parameters, a query
        0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
        // two rows, no out values, no margin; nothing affected, no transaction, no more rows
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        // DNAME: id 0, size 14, VARCHAR, NOT NULL
        0x0E, 0x00, 0x00, 0x0E, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x05, 'D', 'N', 'A', 'M', 'E',
        // LOC: id 1, size 13
        0x0C, 0x01, 0x00, 0x0D, 0x00, 0x1A, 0x00, 0x00, 0x01, 0x03, 'L', 'O', 'C',
        0x0A, 'A', 'C', 'C', 'O', 'U', 'N', 'T', 'I', 'N', 'G', 0x08, 'N', 'E', 'W', ' ', 'Y', 'O', 'R', 'K',
        0x08, 'R', 'E', 'S', 'E', 'A', 'R', 'C', 'H', 0x06, 'D', 'A', 'L', 'L', 'A', 'S'};
    expected[0] = uint8_t(expected.size());
    EXPECT_EQ(result, expected);

    // Fetch past the end: no rows, no more.
    ASSERT_TRUE(link_.send({0x0C, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(recv(), (Bytes{0x18, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0}));

    // Free, ping, logout: bare acknowledgements; the server then closes the link.
    ASSERT_TRUE(link_.send({0x0C, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(recv(), (Bytes{0x08, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(link_.send({0x08, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00}));
    EXPECT_EQ(recv(), (Bytes{0x08, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(link_.send({0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(recv(), (Bytes{0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(link_.closedByPeer());
}

TEST_F(RawSocket, WrongPasswordIsRefusedWithTheLoginError)
{
    Bytes greeting;
    ASSERT_TRUE(link_.read(16, greeting));
    Bytes login = {0x20, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
                   0x09, 'P', 'L', 'A', 'I', 'N', 'U', 'S', 'E', 'R', 0x00, 0x01, 'h', 0x01, 'p', 0x00};
    ASSERT_TRUE(link_.send(login));
    recv();
    ASSERT_TRUE(link_.send({0x0D, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 'b', 'a', 'd'}));
    const char msg[] = "invalid username/password, login denied";
    Bytes expected = {0x00, 0x00, 0x00, 0x00, 0x10, 0xFF, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                      0x5F, 0x08, 0x00, 0x00, uint8_t(sizeof msg - 1), 0x00, 0x00, 0x00};
    expected.insert(expected.end(), msg, msg + sizeof msg - 1);
    expected[0] = uint8_t(expected.size());
    EXPECT_EQ(recv(), expected);
}

}  // namespace
