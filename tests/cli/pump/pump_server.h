// The pump tests' one server, with label security. Its login information names this build's
// release for every user but kNoReleaseUser, who gets a text without a release word: an export
// as that user stops at the release check.
#ifndef TESTS_CLI_PUMP_PUMP_SERVER_H
#define TESTS_CLI_PUMP_PUMP_SERVER_H

#include "cli/session/session_fixture.h"

constexpr const char* kPumpServerLogonInfo = "Connected to the substitute test server";
constexpr const char* kNoReleaseUser = "PLAINUSER";
constexpr const char* kNoReleasePassword = "plain_Pass4";

inline ZorTestServer& pumpServer()
{
    static ZorTestServer* server = [] {
        static ZorTestServer s;
        s.start({"--lbac", "--logon-info", kPumpServerLogonInfo, "--logon-info-user", kNoReleaseUser});
        return &s;
    }();
    return *server;
}

#endif
