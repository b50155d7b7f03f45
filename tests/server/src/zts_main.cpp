/*
 * zts_main.cpp
 *    zortestd: the substitute database server for trying and testing the client on loopback.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "zts_server.h"

namespace {

zts::Server* gServer = nullptr;

void onSignal(int)
{
    if (gServer != nullptr) {
        gServer->stop();
    }
}

void usage()
{
    fprintf(stderr,
            "usage: zortestd --data FOLDER [--port N] [--port-file FILE] [--ipc] [--users FILE]\n"
            "                [--fixture SQLFILE]... [--trace FILE] [--log FILE] [--packet-size N]\n"
            "                [--big-endian] [--max-version N] [--split-rows] [--tls --cert FILE --key FILE]\n"
            "                [--encry-mode N] [--fault drop|mid-packet|silent|bad-head|oversize|silent-cancel]\n"
            "                [--fault-after N] [--max-steps N] [--discard-rows] [--replay-rows N]\n"
            "                [--lock-timeout MS] [--role primary|standby|none] [--user-sessions N]\n"
            "                [--debug-script FILE] [--logon-info TEXT] [--logon-info-user NAME] [--lbac]\n"
            "                [--no-lbac-user NAME] [--node-type none|CN|DN|KIND]\n"
            "                [--journal FILE] [--outcomes FILE] [--dn-groups N [--dn-down G]]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    zts::Settings settings;
    std::string err;
    if (!zts::parseSettings(argc, argv, settings, err)) {
        fprintf(stderr, "zortestd: %s\n", err.c_str());
        usage();
        return 2;
    }
    zts::Server server(settings);
    if (!server.start(err)) {
        fprintf(stderr, "zortestd: %s\n", err.c_str());
        return 1;
    }
    gServer = &server;
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    printf("zortestd listening on 127.0.0.1:%u\n", server.port());
    fflush(stdout);
    server.run();
    // Sessions run on detached threads; the process ends without waiting for them.
    fflush(nullptr);
    _exit(0);
}
