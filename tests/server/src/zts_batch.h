/*
 * zts_batch.h
 *    The batch insert's dictionary: partitioned tables, their key columns and their bounds in the
 *    text and the binary form, created empty with a new database for fixtures to fill.
 */
#ifndef ZTS_BATCH_H
#define ZTS_BATCH_H

#include <string>

namespace zts {

// Statements that create the partitioning dictionary in a new database.
std::string batchDictionaryScript();

}  // namespace zts

#endif
