// A node in a process of its own: this test binary started again as node 2, talking to node 1 in
// the test's process over loopback, then killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ics_node_host.h"
#include "ics_tls_host.h"
#include "infra/security/tls_peer.h"

extern char** environ;

using icstest::NodeHost;

namespace {

const char kPeerEnv[] = "ICS_TEST_PEER_OF";  // node 1's address, set only in the child
const char kPipeEnv[] = "ICS_TEST_PEER_PIPE";
const char kPkiEnv[] = "ICS_TEST_PEER_PKI";  // the certificates' folder when TLS is on

// The TLS library of a node with TLS on, closed again at the end of the test.
class TlsLibrary {
public:
    explicit TlsLibrary(bool on) : on_(on)
    {
        if (on_) {
            openTlsLibrary(&table);
        }
    }
    ~TlsLibrary()
    {
        if (on_) {
            csSetTlsOps(nullptr);
            oxiCloseExtLib(EXT_LIB_SSL);
            oxiCryptoClose();
        }
    }
    SSLCallBackSet table{};

private:
    bool on_;
};

}  // namespace

// The child's part: node 2 tells its address through the pipe, answers node 1's first message
// with one of its own, and lives until it is killed (or a minute passes).
TEST(IcsProcessPeer, Serve)
{
    const char* parent = getenv(kPeerEnv);
    if (parent == nullptr) {
        GTEST_SKIP() << "runs only as the peer process of IcsProcess tests";
    }
    int pipeFd = atoi(getenv(kPipeEnv));
    const char* pki = getenv(kPkiEnv);
    TlsLibrary tls(pki != nullptr);
    NodeHost two(2, pki != nullptr ? icstest::tlsProfile(pki, &tls.table) : nullptr);
    if (pki != nullptr) {
        icstest::useCert(pki, "n2");
    }
    two.start();
    ASSERT_EQ(icsAddNode(two.mgr, 1, 1, parent), 0);
    std::string address = two.address() + "\n";
    ASSERT_EQ(write(pipeFd, address.data(), address.size()), (ssize_t)address.size());
    close(pipeFd);
    ASSERT_TRUE(two.waitMessages(1));
    ASSERT_EQ(two.send(1, two.messages()[0].body), 0);
    for (int i = 0; i < 600; i++) {
        usleep(100000);
    }
}

// With TLS off and on: the peer process talks, then its death is one DISCONNECT.
class IcsProcess : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Tls, IcsProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

TEST_P(IcsProcess, KilledPeerIsOneDisconnect)
{
    const bool tlsOn = GetParam();
    std::string pkiDir;
    if (tlsOn) {
        ASSERT_NE(icstest::nodePki(), nullptr);
        pkiDir = icstest::nodePki()->path("");
    }
    TlsLibrary tls(tlsOn);
    NodeHost one(1, tlsOn ? icstest::tlsProfile(pkiDir, &tls.table) : nullptr);
    if (tlsOn) {
        icstest::useCert(pkiDir, "n1");
    }
    one.start();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string peerEnv = std::string(kPeerEnv) + "=" + one.address();
    int childEnd = dup(fds[1]);  // without close-on-exec
    std::string pipeEnv = std::string(kPipeEnv) + "=" + std::to_string(childEnd);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; e++) {
        // The peer runs its one test whichever shard this is, and writes no results over ours.
        if (strncmp(*e, "GTEST_", 6) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(peerEnv.data());
    env.push_back(pipeEnv.data());
    std::string pkiEnv = std::string(kPkiEnv) + "=" + pkiDir;
    if (tlsOn) {
        env.push_back(pkiEnv.data());
    }
    env.push_back(nullptr);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string filter = "--gtest_filter=IcsProcessPeer.Serve";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, exe, nullptr, nullptr, argv, env.data()), 0);
    close(childEnd);
    close(fds[1]);
    std::string address;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        address.push_back(c);
    }
    close(fds[0]);
    ASSERT_FALSE(address.empty());
    ASSERT_EQ(icsAddNode(one.mgr, 2, 2, address.c_str()), 0);
    std::vector<CodUint8> body = icstest::pattern(100, 7);
    ASSERT_EQ(one.send(2, body), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(one.waitMessages(1));
    EXPECT_EQ(one.messages()[0].head.srcNode, 2u);
    EXPECT_EQ(one.messages()[0].body, body);
    IcsConnVersion version;
    ASSERT_EQ(icsGetNodeConnVersion(one.mgr, 2, &version), 0);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(one.waitEvents(ICS_EVENT_TYPE_DISCONNECT, 1));
    EXPECT_EQ(one.eventCount(ICS_EVENT_TYPE_DISCONNECT), 1u);
    EXPECT_EQ(one.events().back().disconnect.connVersion.version, version.version);
}
