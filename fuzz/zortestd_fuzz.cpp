// Arbitrary packets sent to zortestd after a login: the server must answer or close the link, and
// never crash. One server in the process; each input gets a link of its own over a socket pair.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "zts_server.h"

namespace {

// One server is started in a fresh temporary directory and serves every input. For each input a
// thread serves one end of a socket pair while the calling thread plays the client on the other:
// it reads a greeting, logs in, sends the fuzz bytes only if the login was accepted, then drains
// the replies and joins the thread.
zts::Server* gServer = nullptr;
std::string gDir;

void removeDir() { std::filesystem::remove_all(gDir); }

// A stream socket may deliver fewer bytes than asked for, hence the loop. End of stream counts as
// failure, and a length of zero succeeds without touching the socket.
bool readExact(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool readPacket(int fd, std::vector<uint8_t>& out)
{
    uint8_t head[8];
    if (!readExact(fd, head, 8)) {
        return false;
    }
    // The size is little-endian and includes the 8 header bytes: 15 00 00 00 in hex is 21, so 13
    // bytes follow. The range check must come before the resize, because it keeps size - 8 from
    // wrapping and limits the buffer to 1 MiB.
    uint32_t size = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    if (size < 8 || size > (1u << 20)) {
        return false;
    }
    out.assign(head, head + 8);
    out.resize(size);
    return readExact(fd, out.data() + 8, size - 8);
}

bool sendAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        // With MSG_NOSIGNAL, a link already closed by the server gives an error here instead of a
        // SIGPIPE that would end the process.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/zortestd_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        abort();
    }
    gDir = dir;
    atexit(removeDir);
    zts::Settings s;
    s.dataDir = std::string(dir) + "/data";
    s.usersFile = ZTS_FIXTURE_DIR "/users.conf";
    s.fixtures.push_back(ZTS_FIXTURE_DIR "/demo.sql");
    s.debugScript = ZTS_FIXTURE_DIR "/debug_programs.txt";
    s.logPath = std::string(dir) + "/log";
    s.packetSize = 4096;
    s.maxSteps = 100000;
    gServer = new zts::Server(s);
    std::string err;
    if (!gServer->start(err)) {
        fprintf(stderr, "zortestd_fuzz: %s\n", err.c_str());
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        return 0;
    }
    std::thread server([fd = sv[1]] { gServer->serve(fd); });
    int fd = sv[0];
    uint8_t greeting[16];
    // Login of PLAINUSER with the plain answer, then the input as it is.
    static const uint8_t login[] = {0x20, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00,
                                    0x01, 0x01, 0x00, 0x00, 0x00, 0x09, 'P',  'L',  'A',  'I',  'N',
                                    'U',  'S',  'E',  'R',  0x00, 0x01, 'h',  0x01, 'f',  0x00};
    static const uint8_t answer[] = {0x15, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0B, 0x00, 'p',
                                     'l',  'a',  'i',  'n',  '_',  'P',  'a',  's',  's',  '4'};
    std::vector<uint8_t> ack;
    // The steps run in order and stop at the first failure. Byte 5 can be read because readPacket
    // succeeds only with at least 8 bytes.
    bool ok = readExact(fd, greeting, 16) && sendAll(fd, login, sizeof login) && readPacket(fd, ack) &&
              sendAll(fd, answer, sizeof answer) && readPacket(fd, ack) && ack[5] == 0;
    if (ok) {
        sendAll(fd, data, size);
    }
    // Closing only the sending side lets the server see end of stream while its replies can still
    // be read.
    shutdown(fd, SHUT_WR);
    uint8_t sink[4096];
    // Reading until the other end closes keeps the server from blocking on a full socket buffer,
    // which would hang the join.
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    server.join();
    close(fd);
    return 0;
}
