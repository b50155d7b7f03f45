// The pump tests' one server: label security present, and a login information text without a
// release word, so that an export against it stops at the release check.
#ifndef TESTS_CLI_PUMP_PUMP_SERVER_H
#define TESTS_CLI_PUMP_PUMP_SERVER_H

#include "cli/session/session_fixture.h"

constexpr const char* kPumpServerLogonInfo = "Connected to the substitute test server";

inline ZorTestServer& pumpServer()
{
    static ZorTestServer* server = [] {
        static ZorTestServer s;
        s.start({"--lbac", "--logon-info", kPumpServerLogonInfo});
        return &s;
    }();
    return *server;
}

#endif
