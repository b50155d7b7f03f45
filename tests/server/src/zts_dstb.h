/*
 * zts_dstb.h
 *    The distributed dictionary: the database SYS attached to every database, with the route
 *    table, the node list, users, objects and distribution keys a coordinator answers from. The
 *    server fills the node list and the users; fixtures fill the rest.
 */
#ifndef ZTS_DSTB_H
#define ZTS_DSTB_H

#include <cstdint>
#include <string>
#include <vector>

typedef struct sqlite3 sqlite3;

namespace zts {

// Attaches the dictionary file as SYS, creating its tables when they are missing.
bool attachSysDictionary(sqlite3* db, const std::string& path, bool create, std::string& err);

// One data-node group's primary node as NODE_INFO$ shows it.
struct DataNodeGroup {
    uint32_t groupId;
    uint16_t port;
    bool down;
};

// Replaces the server's rows: USER$ from the users (USER# from 1 in order) and the primary
// data-node rows of the groups; rows fixtures added for other groups stay.
bool fillSysDictionary(sqlite3* db, const std::vector<std::string>& users, const std::vector<DataNodeGroup>& groups,
                       std::string& err);

}  // namespace zts

#endif
