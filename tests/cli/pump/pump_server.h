// The pump tests' one server, with label security. Its login information names this build's
// release for every user but kNoReleaseUser, who gets a text without a release word: an export
// as that user stops at the release check. kNoLbacUser is refused the label-security views
// (4833), as on a server without label security.
#ifndef TESTS_CLI_PUMP_PUMP_SERVER_H
#define TESTS_CLI_PUMP_PUMP_SERVER_H

#include "cli/session/session_fixture.h"

constexpr const char* kPumpServerLogonInfo = "Connected to the substitute test server";
constexpr const char* kNoReleaseUser = "PLAINUSER";
constexpr const char* kNoReleasePassword = "plain_Pass4";
constexpr const char* kNoLbacUser = "PLAINSYM";
constexpr const char* kNoLbacPassword = "sym_Pass6";

struct PumpServerTag;

inline ZorTestServer& pumpServer()
{
    return optionTestServer<PumpServerTag>({"--lbac", "--logon-info", kPumpServerLogonInfo, "--logon-info-user",
                                            kNoReleaseUser, "--no-lbac-user", kNoLbacUser});
}

#endif
