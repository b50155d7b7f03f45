/*
 * zsql_connect_internal.h
 *    The logon-text parser of the connect dialogue, apart so that it can be driven alone.
 */
#ifndef ZSQL_CONNECT_INTERNAL_H
#define ZSQL_CONNECT_INTERNAL_H

#include <string>

#include "zsql_exec.h"

struct ZsqlLogon {
    std::string user;     // as typed, double quotes included
    std::string password; // as typed, double quotes included
    std::string url;      // at most 255 bytes
    ZsqlRoleType role = ZSQL_ROLE_TYPE_NONE;
};

/*
 * user[/password][@url] [AS SYSDBA|SYSOPER|SYSBACKUP], one trailing ';' dropped; false after
 * printing the error of a text that must leave any connection as it was.
 */
bool zsqlParseLogon(std::string text, ZsqlLogon& logon);

/*
 * The line as the echo shows it: the password and the USB-key PIN of a CONNECT logon word and the
 * word after IDENTIFIED BY (or its VALUES) replaced by asterisks, so that neither the screen nor a
 * spool file keeps it.
 */
std::string zsqlHideSecrets(const std::string& line);

/* Where the first secret (password, USB-key PIN) of a CONNECT line's logon word starts, or -1. */
long zsqlConnectPasswordAt(const std::string& line);

#endif /* ZSQL_CONNECT_INTERNAL_H */
