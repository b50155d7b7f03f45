/*
 * qxt_server.cpp
 *    A stand-in external module server for the client's tests, written from the wire format with
 *    encoders of its own.
 *
 *    qxt_server -d DATA [-s SCRIPT]
 *
 * The script may also be named by the environment variable QXT_SERVER_SCRIPT (the client starts
 * the program with -d alone).
 *
 * Listens on DATA/instance/qxt.ipc (socket 0600 in a 0700 folder) and serves callers of its own
 * user only, one thread per connection. Answers HEART_BEAT, GET_KEY and the procedure commands
 * (CALL, FAST_CALL, DROP_LIBRARY, DROP_PROC), ends on SHUTDOWN, and answers every other command
 * with an error. The script file is read again before every request, so that a test can change
 * the behaviour of a running server; one directive a line, CMD being a command number or "*":
 *     delay CMD MS          wait before answering
 *     drop CMD              close the link instead of answering
 *     error CMD CODE TEXT   answer with that error
 *     reply CMD HEX         send exactly these bytes as the reply
 *     capture CMD FILE      write each such request, head and body, to FILE
 *     exit_after_heartbeats N   end after answering the N-th heartbeat
 *     proc NAME KEY OUT...  a procedure the module knows: CALL of NAME (or FAST_CALL with KEY)
 *                           answers KEY and the outputs, each ID:TYPE:HEX, ID:TYPE:null or
 *                           ID:in:N (the N-th input as it came); ID "ret" is the return value
 * A CALL of a procedure not listed fails with 7303 naming its library file; a request whose
 * body does not parse to its end fails with 410.
 */
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kHeartBeat = 1;
constexpr uint8_t kShutdown = 2;
constexpr uint8_t kGetKey = 20;
constexpr uint8_t kCall = 40;
constexpr uint8_t kFastCall = 41;
constexpr uint8_t kDropLibrary = 42;
constexpr uint8_t kDropProc = 43;
constexpr uint32_t kMaxPacket = 1048576;
constexpr int32_t kUnknownCommand = 7312;

std::string gSocketPath;
std::string gScriptPath;
std::atomic<uint32_t> gHeartbeats{0};

struct Action {
    uint32_t delayMs = 0;
    bool drop = false;
    bool error = false;
    int32_t code = 0;
    std::string text;
    std::vector<uint8_t> raw;
    bool hasRaw = false;
    uint32_t exitAfter = 0;
    std::string capture;
    std::vector<std::string> procs; /* the proc lines, words after "proc" */
};

bool matches(const std::string& which, uint8_t cmd)
{
    return which == "*" || (!which.empty() && (uint32_t)atoi(which.c_str()) == cmd);
}

Action readScript(uint8_t cmd)
{
    Action act;
    if (gScriptPath.empty()) {
        return act;
    }
    std::ifstream in(gScriptPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb;
        std::string which;
        words >> verb;
        if (verb == "exit_after_heartbeats") {
            words >> act.exitAfter;
            continue;
        }
        if (verb == "proc") {
            std::string rest;
            std::getline(words, rest);
            act.procs.push_back(rest);
            continue;
        }
        words >> which;
        if (!matches(which, cmd)) {
            continue;
        }
        if (verb == "delay") {
            words >> act.delayMs;
        } else if (verb == "drop") {
            act.drop = true;
        } else if (verb == "error") {
            act.error = true;
            words >> act.code;
            std::getline(words, act.text);
            if (!act.text.empty() && act.text[0] == ' ') {
                act.text.erase(0, 1);
            }
        } else if (verb == "capture") {
            words >> act.capture;
        } else if (verb == "reply") {
            std::string hex;
            words >> hex;
            act.hasRaw = true;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                act.raw.push_back((uint8_t)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
            }
        }
    }
    return act;
}

/* Moves all size bytes in one direction; false when the peer is gone. */
bool moveAll(int fd, void* buf, size_t size, bool out)
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (size > 0) {
        ssize_t n = out ? send(fd, p, size, MSG_NOSIGNAL) : read(fd, p, size);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= (size_t)n;
    }
    return true;
}

bool readAll(int fd, void* buf, size_t size)
{
    return moveAll(fd, buf, size, false);
}

bool writeAll(int fd, const void* buf, size_t size)
{
    return moveAll(fd, const_cast<void*>(buf), size, true);
}

/* A reply: head {size, cmd, result, 0, 0} and the body. */
bool sendReply(int fd, uint8_t cmd, int8_t result, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out(8 + body.size());
    uint32_t size = (uint32_t)out.size();
    memcpy(out.data(), &size, 4);
    out[4] = cmd;
    out[5] = (uint8_t)result;
    if (!body.empty()) {
        memcpy(out.data() + 8, body.data(), body.size());
    }
    return writeAll(fd, out.data(), out.size());
}

bool sendError(int fd, uint8_t cmd, int32_t code, const std::string& text)
{
    std::vector<uint8_t> body(8 + text.size() + 1);
    uint32_t len = (uint32_t)text.size() + 1;
    memcpy(body.data(), &code, 4);
    memcpy(body.data() + 4, &len, 4);
    memcpy(body.data() + 8, text.c_str(), text.size() + 1);
    return sendReply(fd, cmd, -1, body);
}

/* GET_KEY: u32 uid, then six length-prefixed fields; the key mixes them so that tests can tell links apart. */
bool answerGetKey(int fd, const std::vector<uint8_t>& body)
{
    uint64_t key = 1469598103934665603ull;
    size_t at = 4;
    if (body.size() < 4) {
        return sendError(fd, kGetKey, 410, "short GET_KEY request");
    }
    for (int field = 0; field < 6; field++) {
        uint32_t len;
        if (at + 4 > body.size()) {
            return sendError(fd, kGetKey, 410, "short GET_KEY request");
        }
        memcpy(&len, body.data() + at, 4);
        at += 4;
        if (len > body.size() - at) {
            return sendError(fd, kGetKey, 410, "short GET_KEY request");
        }
        for (uint32_t i = 0; i < len; i++) {
            key = (key ^ body[at + i]) * 1099511628211ull;
        }
        at += len;
    }
    std::vector<uint8_t> out(8);
    memcpy(out.data(), &key, 8);
    return sendReply(fd, kGetKey, 0, out);
}

/* Reads a request body front to back; any read past its end marks it bad. */
struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool bad = false;
    bool take(void* out, size_t n)
    {
        if (bad || n > b.size() - at) {
            bad = true;
            return false;
        }
        if (n > 0) {
            memcpy(out, b.data() + at, n);
        }
        at += n;
        return true;
    }
    uint64_t num(size_t n)
    {
        uint64_t v = 0;
        take(&v, n);
        return v;
    }
    std::string text2()
    {
        uint32_t len = (uint32_t)num(4);
        if (bad || len == 0 || len > b.size() - at || b[at + len - 1] != 0) {
            bad = true;
            return {};
        }
        std::string t(reinterpret_cast<const char*>(b.data() + at), len - 1);
        at += len;
        return t;
    }
};

struct Typed {
    uint8_t type = 0;
    bool null = false;
    std::vector<uint8_t> bytes;
};

void putTyped(std::vector<uint8_t>& out, const Typed& v)
{
    out.push_back(v.type);
    uint16_t len = v.null ? 0xFFFF : (uint16_t)v.bytes.size();
    out.push_back((uint8_t)len);
    out.push_back((uint8_t)(len >> 8));
    out.insert(out.end(), v.bytes.begin(), v.bytes.end());
}

/* The input block: count, character set, typed values up to the end of the body. */
std::vector<Typed> readInputs(Reader& r)
{
    uint16_t count = (uint16_t)r.num(2);
    r.num(2);
    std::vector<Typed> in;
    for (uint16_t i = 0; i < count && !r.bad; i++) {
        Typed v;
        v.type = (uint8_t)r.num(1);
        uint16_t len = (uint16_t)r.num(2);
        v.null = len == 0xFFFF;
        if (!v.null) {
            v.bytes.resize(len);
            r.take(v.bytes.data(), len);
        }
        in.push_back(v);
    }
    if (r.at != r.b.size()) {
        r.bad = true;
    }
    return in;
}

std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back((uint8_t)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return out;
}

/* The reply of a listed procedure: its key and the outputs of its line. */
bool answerProc(int fd, uint8_t cmd, const std::string& line, const std::vector<Typed>& in)
{
    std::istringstream words(line);
    std::string name;
    uint64_t key = 0;
    words >> name >> key;
    std::vector<uint8_t> out(8);
    memcpy(out.data(), &key, 8);
    std::vector<uint8_t> block;
    uint16_t count = 0;
    std::string item;
    while (words >> item) {
        size_t c1 = item.find(':');
        size_t c2 = item.find(':', c1 + 1);
        if (c1 == std::string::npos || c2 == std::string::npos) {
            return sendError(fd, cmd, 410, "bad proc line");
        }
        std::string id = item.substr(0, c1);
        std::string type = item.substr(c1 + 1, c2 - c1 - 1);
        std::string value = item.substr(c2 + 1);
        uint16_t argId = id == "ret" ? 0xFFFF : (uint16_t)atoi(id.c_str());
        Typed v;
        if (type == "in") {
            size_t n = (size_t)atoi(value.c_str());
            if (n >= in.size()) {
                return sendError(fd, cmd, 7321, "invalid out argument id");
            }
            v = in[n];
        } else {
            v.type = (uint8_t)atoi(type.c_str());
            v.null = value == "null";
            if (!v.null) {
                v.bytes = fromHex(value);
            }
        }
        block.push_back((uint8_t)argId);
        block.push_back((uint8_t)(argId >> 8));
        putTyped(block, v);
        count++;
    }
    out.push_back((uint8_t)count);
    out.push_back((uint8_t)(count >> 8));
    out.insert(out.end(), block.begin(), block.end());
    return sendReply(fd, cmd, 0, out);
}

/* CALL and FAST_CALL: the body parsed whole, then the procedure looked up in the script. */
bool answerCall(int fd, uint8_t cmd, const std::vector<uint8_t>& body, const Action& act)
{
    Reader r{body};
    std::string name;
    std::string libFile;
    uint64_t key = 0;
    if (cmd == kCall) {
        r.num(4);
        r.text2();
        libFile = r.text2();
        name = r.text2();
        r.text2();
        uint32_t lang = (uint32_t)r.num(4);
        r.num(1);
        if (lang == 1) {
            r.text2();
            r.text2();
            r.num(8);
            r.num(8);
        } else if (lang != 0) {
            r.bad = true;
        }
    } else {
        key = r.num(8);
        name = r.text2();
    }
    std::vector<Typed> in = readInputs(r);
    if (r.bad) {
        return sendError(fd, cmd, 410, "malformed procedure call");
    }
    for (const std::string& line : act.procs) {
        std::istringstream words(line);
        std::string procName;
        uint64_t procKey = 0;
        words >> procName >> procKey;
        if (procName != name) {
            continue;
        }
        if (cmd == kFastCall && procKey != key) {
            return sendError(fd, cmd, 7308, "external object is invalidated");
        }
        return answerProc(fd, cmd, line, in);
    }
    return sendError(fd, cmd, 7303, "library file " + libFile + " not found");
}

bool answerDrop(int fd, uint8_t cmd, const std::vector<uint8_t>& body)
{
    Reader r{body};
    r.num(4);
    r.text2();
    if (r.bad || r.at != body.size()) {
        return sendError(fd, cmd, 410, "malformed drop request");
    }
    return sendReply(fd, cmd, 0, {});
}

void capture(const std::string& file, const uint8_t* head, const std::vector<uint8_t>& body)
{
    std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head), 8);
        out.write(reinterpret_cast<const char*>(body.data()), (std::streamsize)body.size());
    }
    rename(tmp.c_str(), file.c_str());
}

void serve(int fd)
{
    for (;;) {
        uint8_t head[8];
        if (!readAll(fd, head, 8)) {
            break;
        }
        uint32_t size;
        memcpy(&size, head, 4);
        if (size < 8 || size > kMaxPacket) {
            break;
        }
        std::vector<uint8_t> body(size - 8);
        if (!body.empty() && !readAll(fd, body.data(), body.size())) {
            break;
        }
        uint8_t cmd = head[4];
        Action act = readScript(cmd);
        if (!act.capture.empty()) {
            capture(act.capture, head, body);
        }
        if (cmd == kShutdown) {
            unlink(gSocketPath.c_str());
            _exit(0);
        }
        if (act.delayMs > 0) {
            usleep(act.delayMs * 1000);
        }
        if (act.drop) {
            break;
        }
        bool ok;
        if (act.hasRaw) {
            ok = writeAll(fd, act.raw.data(), act.raw.size());
        } else if (act.error) {
            ok = sendError(fd, cmd, act.code, act.text);
        } else if (cmd == kHeartBeat) {
            ok = sendReply(fd, cmd, 0, {});
        } else if (cmd == kGetKey) {
            ok = answerGetKey(fd, body);
        } else if (cmd == kCall || cmd == kFastCall) {
            ok = answerCall(fd, cmd, body, act);
        } else if (cmd == kDropLibrary || cmd == kDropProc) {
            ok = answerDrop(fd, cmd, body);
        } else {
            ok = sendError(fd, cmd, kUnknownCommand, "unknown command " + std::to_string(cmd));
        }
        if (cmd == kHeartBeat) {
            uint32_t n = ++gHeartbeats;
            if (act.exitAfter > 0 && n >= act.exitAfter) {
                unlink(gSocketPath.c_str());
                _exit(0);
            }
        }
        if (!ok) {
            break;
        }
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    // A test that dies must not leave its module behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::string data;
    int opt;
    while ((opt = getopt(argc, argv, "d:s:")) != -1) {
        if (opt == 'd') {
            data = optarg;
        } else if (opt == 's') {
            gScriptPath = optarg;
        } else {
            fprintf(stderr, "usage: qxt_server -d DATA [-s SCRIPT]\n");
            return 2;
        }
    }
    if (data.empty()) {
        fprintf(stderr, "usage: qxt_server -d DATA [-s SCRIPT]\n");
        return 2;
    }
    if (gScriptPath.empty()) {
        const char* script = getenv("QXT_SERVER_SCRIPT");
        if (script != nullptr) {
            gScriptPath = script;
        }
    }
    std::string dir = data + "/instance";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        perror("mkdir");
        return 1;
    }
    gSocketPath = dir + "/qxt.ipc";
    int lsn = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (gSocketPath.size() >= sizeof(addr.sun_path)) {
        fprintf(stderr, "socket path too long\n");
        return 1;
    }
    memcpy(addr.sun_path, gSocketPath.c_str(), gSocketPath.size() + 1);
    unlink(gSocketPath.c_str());
    mode_t old = umask(0177);
    int rc = bind(lsn, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
    umask(old);
    if (rc != 0 || listen(lsn, 64) != 0) {
        perror("bind");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    for (;;) {
        int fd = accept4(lsn, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        struct ucred cred;
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            close(fd);
            continue;
        }
        std::thread(serve, fd).detach();
    }
}
