/*
 * zts_number.h
 *    Exact NUMBER values in SQLite: a NUMBER column keeps the value rounded to its scale, and the
 *    arithmetic the statements are rewritten to (zts_add, zts_sub, zts_mul, zts_div, zts_neg) and
 *    the SUM and AVG aggregates work on decimals of 38 digits, not on binary doubles.
 *
 *    A result goes back to SQLite as an integer when it is one and so were its operands (as with
 *    SQLite's own arithmetic), as a double when it has at most 15 significant digits (such a
 *    double gives the same decimal back, and compares and sorts as a number), else as the text of
 *    its digits. A quotient of 38 digits or more was cut by the division anyway and goes back as
 *    a double. An operand that is no number (a date's text, a double beyond any number) leaves
 *    the operation to doubles, as SQLite would do it.
 */
#ifndef ZTS_NUMBER_H
#define ZTS_NUMBER_H

#include <string>

#include "zts_sql.h"

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_context sqlite3_context;
typedef struct sqlite3_value sqlite3_value;

namespace zts {

// The error of a value that should be a number and is not; it names the value.
void notANumber(sqlite3_context* ctx, sqlite3_value* v);

// The triggers that round what goes into a NUMBER column of declared precision to its scale
// (only values that change are written again); empty for any other column.
std::string numberRoundingTriggers(const std::string& table, const std::string& column, const ColType& type);

// zts_num_round, zts_num_rounds, the arithmetic functions and the sum and avg aggregates.
void registerNumberFunctions(sqlite3* db);

}  // namespace zts

#endif
