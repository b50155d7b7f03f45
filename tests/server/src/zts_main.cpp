/*
 * zts_main.cpp
 *    zortestd: the substitute database server for trying and testing the client on loopback.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "zts_server.h"

namespace {

// Borrowed pointer to the server that lives on main's stack, here because a signal handler takes
// no argument of its own. It stays null until start() has succeeded, and is never reset: main
// leaves through _exit after that, so the object is not destroyed while the pointer is set.
zts::Server* gServer = nullptr;

// Runs in signal context, on whichever thread receives the signal, so stop() and anything added
// here must keep to async-signal-safe calls: no locks, allocation or stdio.
void onSignal(int)
{
    if (gServer != nullptr) {
        gServer->stop();
    }
}

// The options, a line of meaning each: to standard output when asked for, else after the error.
void usage(FILE* out)
{
    // Adjacent literals join into one string, so each piece must end in its own \n. The text is
    // not derived from parseSettings; an option changed there has to be changed here by hand.
    fputs("usage: zortestd --data FOLDER [option]...\n"
          "The substitute database server: the client-server protocol on loopback over SQLite.\n"
          "\n"
          "  --data FOLDER          the database, its dictionary and the local socket live here (required)\n"
          "  --port N               TCP port on 127.0.0.1; 0 (the default) takes a free one\n"
          "  --port-file FILE       the bound port is written here once the server listens\n"
          "  --ipc                  also listen on the local socket FOLDER/zordb.ipc\n"
          "  --users FILE           who may log in (nobody without it): name, schemes, verifiers, dba flag a line\n"
          "  --fixture SQLFILE      SQL run when the data folder is new; may be repeated\n"
          "  --trace FILE           every packet in hex, a line each\n"
          "  --log FILE             the server's log (standard error without it)\n"
          "  --packet-size N        the packet size announced at login, 64 bytes to 256 MiB\n"
          "  --big-endian           announce and use big-endian heads and bodies\n"
          "  --max-version N        login versions above N are refused\n"
          "  --split-rows           rows that do not fit a packet are cut between columns\n"
          "  --tls                  switch each link to TLS; needs --cert and --key\n"
          "  --cert FILE            the TLS server certificate chain (PEM)\n"
          "  --key FILE             the TLS server private key (PEM, without a pass phrase)\n"
          "  --encry-mode N         the encryption mode the greeting announces\n"
          "  --fault KIND           misbehave: drop, mid-packet, silent, bad-head, oversize, silent-cancel\n"
          "  --fault-after N        acknowledgements sent normally before the fault\n"
          "  --max-steps N          SQLite steps a request may take (0: no limit)\n"
          "  --stored-lob TYPE:DATA a stored LOB of this type id and these bytes; may be repeated\n"
          "  --discard-rows         INSERT ... VALUES rows with parameters are read and counted, not stored\n"
          "  --replay-rows N        SELECT * FROM zts_replay returns N rows of ten mixed columns\n"
          "  --lock-timeout MS      how long a writer waits for another session's transaction (10000)\n"
          "  --role ROLE            the role views' answer: primary (the default), standby or none\n"
          "  --user-sessions N      the user-session count to answer (else the sessions logged in)\n"
          "  --debug-script FILE    the programs the debugger steps through\n"
          "  --logon-info TEXT      the login information text\n"
          "  --logon-info-user NAME only this user gets --logon-info; the others the default\n"
          "  --lbac                 label security present: its views answer\n"
          "  --no-lbac-user NAME    with --lbac: this user is refused the label views all the same\n"
          "  --node-type TYPE       V$NODE's rows: none (the default), CN, DN or another kind\n"
          "  --journal FILE         one JSON line per login, SQL text received and change of user\n"
          "  --outcomes FILE        lines substring<TAB>code<TAB>message: such statements fail unrun\n"
          "  --dn-groups N          multi-node: a coordinator and N data-node groups (at most 64)\n"
          "  --dn-down G            the group whose primary node shows down\n"
          "  --help                 print this text and exit (-h too)\n",
          out);
}

}  // namespace

// Exit status tells a calling script what happened: 2 for a bad command line, 1 when the server
// cannot start, 0 after --help or once run() returns.
int main(int argc, char** argv)
{
    zts::Settings settings;
    std::string err;
    if (!zts::parseSettings(argc, argv, settings, err)) {
        fprintf(stderr, "zortestd: %s\n", err.c_str());
        usage(stderr);
        return 2;
    }
    // Looked at only after a successful parse; when parseSettings fails, the error path above
    // wins.
    if (settings.help) {
        usage(stdout);
        return 0;
    }
    zts::Server server(settings);
    if (!server.start(err)) {
        fprintf(stderr, "zortestd: %s\n", err.c_str());
        return 1;
    }
    // Set before the handlers are installed, so a signal arriving right after sigaction already
    // finds the server. Until then SIGTERM and SIGINT keep their inherited action.
    gServer = &server;
    // Zeroed flags leave out SA_RESTART, so a blocking call that the signal interrupts can fail
    // with EINTR instead of resuming.
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a socket whose client has gone then fails with EPIPE instead of killing the whole
    // process.
    signal(SIGPIPE, SIG_IGN);
    // Asks the server rather than the settings: with port 0 the number is known only after
    // start().
    printf("zortestd listening on 127.0.0.1:%u\n", server.port());
    // Output to a pipe is block-buffered, so without the flush a parent process waiting for this
    // line would not see it while the server runs.
    fflush(stdout);
    server.run();
    // Sessions run on detached threads; the process ends without waiting for them.
    fflush(nullptr);
    // Skips static destructors, atexit handlers and the server's own destructor, which could pull
    // objects from under threads still running. It does not flush stdio either, hence the fflush
    // before it.
    _exit(0);
}
