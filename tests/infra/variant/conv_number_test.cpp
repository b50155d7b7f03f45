// The conversions from BOOL, the integers, FLOAT, DOUBLE, NUMBER and BIT: a case per filled cell
// of the conversion table for these sources, in range and out of range, through the value form
// and the stored-bytes form (which differ only where the callers of each expect their own error
// or text); the temporary LOB they build; the conversions outside the table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/variant/conv_cells.h"
#include "string/oxi_charset.h"
#include "support/var_test_host.h"
#include "variant/var_conv_number.h"
#include "variant/var_convert.h"

namespace {

using convcells::Case;
using convcells::M;
using convcells::make;
using convcells::N;

// Runs each conversion in two forms, Variant to Variant and stored bytes into a buffer, and
// compares the outcome, be it a result or an error, as one string. The rows below drive EveryCell:
// mode, source type, literal, target type and expected text, then optionally a different text for
// the stored form and a buffer size. A smaller table of samples drives a cross-check of the two
// forms against each other, with formsMayDiffer naming the pairs left out. The remaining tests
// call the conversions directly to see what such strings hide: the LOB head, the work stack's
// offset, the exact room used.
const Case kCases[] = {
    // signed to narrower signed
    {N, DTYPE_SMALLINT, "128", DTYPE_TINYINT, E13("TINYINT")},
    {N, DTYPE_SMALLINT, "-129", DTYPE_TINYINT, E24("TINYINT")},
    {N, DTYPE_SMALLINT, "-128", DTYPE_TINYINT, "-128"},
    {N, DTYPE_INTEGER, "32768", DTYPE_SMALLINT, E13("SMALLINT")},
    {N, DTYPE_INTEGER, "-32768", DTYPE_SMALLINT, "-32768"},
    {N, DTYPE_BIGINT, "-2147483649", DTYPE_INTEGER, E24("INTEGER")},
    {N, DTYPE_BIGINT, "2147483647", DTYPE_INTEGER, "2147483647"},
    {N, DTYPE_BIGINT, "128", DTYPE_TINYINT, E13("TINYINT")},
    {N, DTYPE_INTEGER, "127", DTYPE_TINYINT, "127"},
    {N, DTYPE_BIGINT, "-32769", DTYPE_SMALLINT, E24("SMALLINT")},
    // widening and same width
    {N, DTYPE_TINYINT, "-7", DTYPE_SMALLINT, "-7"},
    {N, DTYPE_TINYINT, "-7", DTYPE_INTEGER, "-7"},
    {N, DTYPE_TINYINT, "-7", DTYPE_BIGINT, "-7"},
    {N, DTYPE_SMALLINT, "-300", DTYPE_INTEGER, "-300"},
    {N, DTYPE_SMALLINT, "-300", DTYPE_BIGINT, "-300"},
    {N, DTYPE_INTEGER, "-5", DTYPE_BIGINT, "-5"},
    {N, DTYPE_SMALLINT, "-3", DTYPE_SMALLINT, "-3"},
    {N, DTYPE_UTINYINT, "200", DTYPE_USMALLINT, "200"},
    {N, DTYPE_UTINYINT, "200", DTYPE_UINTEGER, "200"},
    {N, DTYPE_UTINYINT, "200", DTYPE_UBIGINT, "200"},
    {N, DTYPE_UTINYINT, "200", DTYPE_SMALLINT, "200"},
    {N, DTYPE_UTINYINT, "200", DTYPE_INTEGER, "200"},
    {N, DTYPE_UTINYINT, "200", DTYPE_BIGINT, "200"},
    {N, DTYPE_USMALLINT, "65535", DTYPE_UINTEGER, "65535"},
    {N, DTYPE_USMALLINT, "65535", DTYPE_UBIGINT, "65535"},
    {N, DTYPE_USMALLINT, "65535", DTYPE_INTEGER, "65535"},
    {N, DTYPE_USMALLINT, "65535", DTYPE_BIGINT, "65535"},
    {N, DTYPE_UINTEGER, "4294967295", DTYPE_UBIGINT, "4294967295"},
    {N, DTYPE_UINTEGER, "4294967295", DTYPE_BIGINT, "4294967295"},
    {N, DTYPE_UBIGINT, "18446744073709551615", DTYPE_UBIGINT, "18446744073709551615"},
    // signed to unsigned of equal or greater width
    {N, DTYPE_TINYINT, "-1", DTYPE_UTINYINT, E12, E24("TINYINT UNSIGNED")},
    {N, DTYPE_TINYINT, "127", DTYPE_UTINYINT, "127"},
    {N, DTYPE_TINYINT, "-1", DTYPE_USMALLINT, E12, E24("SMALLINT UNSIGNED")},
    {N, DTYPE_TINYINT, "-1", DTYPE_UINTEGER, E12, E24("INT UNSIGNED")},
    {N, DTYPE_TINYINT, "100", DTYPE_UBIGINT, "100"},
    {N, DTYPE_TINYINT, "-100", DTYPE_UBIGINT, E12, E24("BIGINT UNSIGNED")},
    {N, DTYPE_SMALLINT, "-1", DTYPE_USMALLINT, E12, E24("SMALLINT UNSIGNED")},
    {N, DTYPE_SMALLINT, "32767", DTYPE_USMALLINT, "32767"},
    {N, DTYPE_SMALLINT, "-1", DTYPE_UINTEGER, E12, E24("INT UNSIGNED")},
    {N, DTYPE_SMALLINT, "-1", DTYPE_UBIGINT, E12, E24("BIGINT UNSIGNED")},
    {N, DTYPE_INTEGER, "-1", DTYPE_UINTEGER, E12, E13("INT UNSIGNED")},
    {N, DTYPE_INTEGER, "2147483647", DTYPE_UINTEGER, "2147483647"},
    {N, DTYPE_INTEGER, "-1", DTYPE_UBIGINT, E12, E13("BIGINT UNSIGNED")},
    {N, DTYPE_BIGINT, "-5", DTYPE_UBIGINT, E12, E13("BIGINT UNSIGNED")},
    {N, DTYPE_BIGINT, "9223372036854775807", DTYPE_UBIGINT, "9223372036854775807"},
    // signed to narrower unsigned: the source's bits read unsigned
    {N, DTYPE_SMALLINT, "-1", DTYPE_UTINYINT, E12, E13("TINYINT UNSIGNED")},
    {N, DTYPE_SMALLINT, "255", DTYPE_UTINYINT, "255"},
    {N, DTYPE_INTEGER, "256", DTYPE_UTINYINT, E12, E13("TINYINT UNSIGNED")},
    {N, DTYPE_BIGINT, "-1", DTYPE_UTINYINT, E12, E13("TINYINT UNSIGNED")},
    {N, DTYPE_INTEGER, "65536", DTYPE_USMALLINT, E12, E13("SMALLINT UNSIGNED")},
    {N, DTYPE_BIGINT, "65535", DTYPE_USMALLINT, "65535"},
    {N, DTYPE_BIGINT, "4294967295", DTYPE_UINTEGER, "4294967295"},
    {N, DTYPE_BIGINT, "4294967296", DTYPE_UINTEGER, E12, E13("INT UNSIGNED")},
    // unsigned to signed of equal or smaller width
    {N, DTYPE_UTINYINT, "128", DTYPE_TINYINT, E13("TINYINT")},
    {N, DTYPE_UTINYINT, "127", DTYPE_TINYINT, "127"},
    {N, DTYPE_USMALLINT, "128", DTYPE_TINYINT, E13("TINYINT")},
    {N, DTYPE_USMALLINT, "40000", DTYPE_SMALLINT, E13("SMALLINT")},
    {N, DTYPE_UINTEGER, "200", DTYPE_TINYINT, E13("TINYINT")},
    {N, DTYPE_UINTEGER, "32767", DTYPE_SMALLINT, "32767"},
    {N, DTYPE_UINTEGER, "3000000000", DTYPE_INTEGER, E13("INTEGER")},
    {N, DTYPE_UBIGINT, "127", DTYPE_TINYINT, "127"},
    {N, DTYPE_UBIGINT, "32768", DTYPE_SMALLINT, E13("SMALLINT")},
    {N, DTYPE_UBIGINT, "2147483648", DTYPE_INTEGER, E13("INTEGER")},
    {N, DTYPE_UBIGINT, "9223372036854775808", DTYPE_BIGINT, E13("BIGINT")},
    {N, DTYPE_UBIGINT, "9223372036854775807", DTYPE_BIGINT, "9223372036854775807"},
    // unsigned to narrower unsigned
    {N, DTYPE_USMALLINT, "300", DTYPE_UTINYINT, E12, E13("TINYINT UNSIGNED")},
    {N, DTYPE_USMALLINT, "255", DTYPE_UTINYINT, "255"},
    {N, DTYPE_UINTEGER, "300", DTYPE_UTINYINT, E13("TINYINT"), E13("TINYINT UNSIGNED")},
    {N, DTYPE_UINTEGER, "70000", DTYPE_USMALLINT, E13("SMALLINT"), E13("SMALLINT UNSIGNED")},
    {N, DTYPE_UBIGINT, "256", DTYPE_UTINYINT, E13("TINYINT"), E13("TINYINT UNSIGNED")},
    {N, DTYPE_UBIGINT, "65535", DTYPE_USMALLINT, "65535"},
    {N, DTYPE_UBIGINT, "4294967296", DTYPE_UINTEGER, E13("INTEGER"), E13("INT UNSIGNED")},
    // to BOOL: any non-zero value is TRUE on both paths
    {N, DTYPE_TINYINT, "2", DTYPE_BOOL, "true", "false"},  // stored: only 1 is TRUE
    {N, DTYPE_SMALLINT, "0", DTYPE_BOOL, "false"},
    {N, DTYPE_INTEGER, "-1", DTYPE_BOOL, "true", "false"},
    {N, DTYPE_BIGINT, "1", DTYPE_BOOL, "true"},
    {N, DTYPE_UTINYINT, "0", DTYPE_BOOL, "false"},
    {N, DTYPE_USMALLINT, "256", DTYPE_BOOL, "true", "false"},
    {N, DTYPE_UINTEGER, "7", DTYPE_BOOL, "true", "false"},
    {N, DTYPE_UINTEGER, "1", DTYPE_BOOL, "true"},
    {N, DTYPE_SMALLINT, "1", DTYPE_BOOL, "true"},
    {N, DTYPE_UBIGINT, "18446744073709551615", DTYPE_BOOL, "true", "false"},
    // to FLOAT and DOUBLE: the nearest value, ties to even
    {N, DTYPE_TINYINT, "-128", DTYPE_FLOAT, "-128"},
    {N, DTYPE_SMALLINT, "-32768", DTYPE_DOUBLE, "-32768"},
    {N, DTYPE_INTEGER, "16777217", DTYPE_FLOAT, "16777216"},
    {N, DTYPE_INTEGER, "-2147483648", DTYPE_DOUBLE, "-2147483648"},
    {N, DTYPE_BIGINT, "9007199254740993", DTYPE_DOUBLE, "9007199254740992"},
    {N, DTYPE_BIGINT, "-9223372036854775807", DTYPE_FLOAT, "-9.22337204e+18"},
    {N, DTYPE_UTINYINT, "255", DTYPE_FLOAT, "255"},
    {N, DTYPE_UTINYINT, "255", DTYPE_DOUBLE, "255"},
    {N, DTYPE_USMALLINT, "65535", DTYPE_FLOAT, "65535"},
    {N, DTYPE_USMALLINT, "65535", DTYPE_DOUBLE, "65535"},
    {N, DTYPE_UINTEGER, "4294967295", DTYPE_FLOAT, "4.2949673e+09"},
    {N, DTYPE_UINTEGER, "4294967295", DTYPE_DOUBLE, "4294967295"},
    {N, DTYPE_UBIGINT, "18446744073709551615", DTYPE_FLOAT, "1.84467441e+19"},
    {N, DTYPE_UBIGINT, "18446744073709551615", DTYPE_DOUBLE, "1.8446744073709552e+19"},
    // to NUMBER: the magnitude, the sign, exponent 0
    {N, DTYPE_TINYINT, "-5", DTYPE_NUMBER, "-5"},
    {N, DTYPE_TINYINT, "-5", DTYPE_NUMERIC_FLOAT, "-5"},
    {N, DTYPE_SMALLINT, "-32768", DTYPE_NUMBER, "-32768"},
    {N, DTYPE_INTEGER, "2147483647", DTYPE_NUMERIC_FLOAT, "2147483647"},
    {N, DTYPE_BIGINT, "-9223372036854775808", DTYPE_NUMBER, "-9223372036854775808"},
    {N, DTYPE_UTINYINT, "255", DTYPE_NUMBER, "255"},
    {N, DTYPE_USMALLINT, "65535", DTYPE_NUMBER, "65535"},
    {N, DTYPE_UINTEGER, "4294967295", DTYPE_NUMBER, "4294967295"},
    {N, DTYPE_UBIGINT, "18446744073709551615", DTYPE_NUMBER, "18446744073709551615"},
    // to text; a stored text that does not fit is 219
    {N, DTYPE_TINYINT, "-128", DTYPE_VARCHAR, "-128"},
    {N, DTYPE_TINYINT, "-128", DTYPE_CHAR, "-128", "E219 the formatted string length(4) is longer than the buffer size(3)", 4},
    {N, DTYPE_SMALLINT, "-32768", DTYPE_CHAR, "-32768"},
    {N, DTYPE_INTEGER, "-2147483648", DTYPE_VARCHAR, "-2147483648"},
    {N, DTYPE_INTEGER, "-12345", DTYPE_VARCHAR, "-12345", "E219 the formatted string length(6) is longer than the buffer size(3)", 4},
    {N, DTYPE_BIGINT, "-9223372036854775808", DTYPE_CHAR, "-9223372036854775808"},
    {N, DTYPE_UTINYINT, "255", DTYPE_CHAR, "255"},
    {N, DTYPE_USMALLINT, "65535", DTYPE_VARCHAR, "65535"},
    {N, DTYPE_UINTEGER, "4294967295", DTYPE_CHAR, "4294967295"},
    {N, DTYPE_UBIGINT, "18446744073709551615", DTYPE_VARCHAR, "18446744073709551615"},
    {N, DTYPE_UBIGINT, "18446744073709551615", DTYPE_CHAR, "18446744073709551615", "E219 the formatted string length(20) is longer than the buffer size(9)", 10},
    {N, DTYPE_TINYINT, "-128", DTYPE_NCHAR, "N:-128"},
    {N, DTYPE_SMALLINT, "-32768", DTYPE_NVARCHAR, "N:-32768"},
    {N, DTYPE_INTEGER, "-2147483648", DTYPE_NCHAR, "N:-2147483648"},
    {N, DTYPE_BIGINT, "-9223372036854775808", DTYPE_NVARCHAR, "N:-9223372036854775808"},
    {N, DTYPE_BIGINT, "-9223372036854775808", DTYPE_NVARCHAR, "N:-9223372036854775808", "E219 the formatted string length(40) is longer than the buffer size(9)", 10},
    {M, DTYPE_TINYINT, "-8", DTYPE_RAW, "-8"},
    {M, DTYPE_SMALLINT, "300", DTYPE_RAW, "300"},
    {M, DTYPE_INTEGER, "42", DTYPE_RAW, "42"},
    {M, DTYPE_BIGINT, "-42", DTYPE_RAW, "-42"},
    // to BIT: the bytes of the 64-bit pattern, the shortest that hold it
    {N, DTYPE_TINYINT, "-1", DTYPE_BIT, "xffffffffffffffff"},
    {N, DTYPE_SMALLINT, "258", DTYPE_BIT, "x0201"},
    {N, DTYPE_INTEGER, "0", DTYPE_BIT, "x00"},
    {N, DTYPE_BIGINT, "-2", DTYPE_BIT, "xfeffffffffffffff"},
    {N, DTYPE_UTINYINT, "255", DTYPE_BIT, "xff"},
    {N, DTYPE_USMALLINT, "258", DTYPE_BIT, "x0201"},
    {N, DTYPE_UINTEGER, "16777216", DTYPE_BIT, "x00000001"},
    {N, DTYPE_UBIGINT, "18446744073709551615", DTYPE_BIT, "xffffffffffffffff"},
    {N, DTYPE_INTEGER, "258", DTYPE_BIT, "x0201", "E8 type convert error : conversion buffer overflow", 1},
    // to CLOB and NCLOB: value form only
    {N, DTYPE_TINYINT, "-8", DTYPE_NCLOB, "lob:N:-8", E4("converting tinyint bytes to clob")},
    {N, DTYPE_SMALLINT, "300", DTYPE_CLOB, "lob:300", E4("converting smallint bytes to clob")},
    {N, DTYPE_INTEGER, "123", DTYPE_CLOB, "lob:123", E4("converting integer bytes to clob")},
    {N, DTYPE_BIGINT, "-9223372036854775808", DTYPE_NCLOB, "lob:N:-9223372036854775808",
     E4("converting bigint bytes to clob")},

    // BOOL
    {N, DTYPE_BOOL, "1", DTYPE_BOOL, "true"},
    {N, DTYPE_BOOL, "1", DTYPE_TINYINT, "1"},
    {N, DTYPE_BOOL, "0", DTYPE_SMALLINT, "0"},
    {N, DTYPE_BOOL, "1", DTYPE_INTEGER, "1"},
    {N, DTYPE_BOOL, "1", DTYPE_BIGINT, "1"},
    {N, DTYPE_BOOL, "1", DTYPE_UTINYINT, "1", E4("byte convert bool to unsigned tinyint")},
    {N, DTYPE_BOOL, "0", DTYPE_USMALLINT, "0", E4("byte convert bool to unsigned smallint")},
    {N, DTYPE_BOOL, "1", DTYPE_UINTEGER, "1", E4("byte convert bool to unsigned integer")},
    {N, DTYPE_BOOL, "1", DTYPE_UBIGINT, "1", E4("byte convert bool to unsigned bigint")},
    {N, DTYPE_BOOL, "1", DTYPE_NUMBER, "1"},
    {N, DTYPE_BOOL, "0", DTYPE_NUMERIC_FLOAT, "0"},
    {M, DTYPE_BOOL, "1", DTYPE_DOUBLE, "1"},
    {N, DTYPE_BOOL, "1", DTYPE_VARCHAR, "true"},
    {N, DTYPE_BOOL, "0", DTYPE_CHAR, "false"},
    {N, DTYPE_BOOL, "0", DTYPE_CHAR, "false", "E8 type convert error : conversion buffer overflow", 4},
    {N, DTYPE_BOOL, "1", DTYPE_NCHAR, "N:true"},
    {N, DTYPE_BOOL, "0", DTYPE_NVARCHAR, "N:false"},
    {N, DTYPE_BOOL, "1", DTYPE_BIT, "x01"},
    {N, DTYPE_BOOL, "0", DTYPE_BIT, "x00"},
    {N, DTYPE_BOOL, "1", DTYPE_SHORTTIME, "00:00:01.000000"},

    // FLOAT and DOUBLE to integers: the value form rounds half away from zero, the stored form
    // cuts toward zero; both check NaN and the range
    {N, DTYPE_FLOAT, "127.5", DTYPE_TINYINT, E13("tinyint"), "127"},
    {N, DTYPE_FLOAT, "127.4", DTYPE_TINYINT, "127"},
    {N, DTYPE_FLOAT, "-128.5", DTYPE_TINYINT, E24("tinyint"), "-128"},
    {N, DTYPE_FLOAT, "-129", DTYPE_TINYINT, E24("tinyint")},
    {N, DTYPE_DOUBLE, "2.5", DTYPE_INTEGER, "3", "2"},
    {N, DTYPE_DOUBLE, "-2.5", DTYPE_INTEGER, "-3", "-2"},
    {N, DTYPE_DOUBLE, "2147483648", DTYPE_INTEGER, E13("int")},
    {N, DTYPE_FLOAT, "32767.4", DTYPE_SMALLINT, "32767"},
    {N, DTYPE_DOUBLE, "-32768.6", DTYPE_SMALLINT, E24("smallint"), "-32768"},
    {N, DTYPE_DOUBLE, "nan", DTYPE_SMALLINT, "E8 type convert error : not a valid number"},
    {N, DTYPE_FLOAT, "nan", DTYPE_UBIGINT, "E8 type convert error : not a valid number"},
    {N, DTYPE_DOUBLE, "inf", DTYPE_BIGINT, E13("bigint")},
    {N, DTYPE_DOUBLE, "9223372036854775808", DTYPE_BIGINT, E13("bigint")},
    {N, DTYPE_DOUBLE, "-9223372036854775808", DTYPE_BIGINT, "-9223372036854775808"},
    {N, DTYPE_FLOAT, "-1e30", DTYPE_BIGINT, E24("bigint")},
    {N, DTYPE_FLOAT, "-0.4", DTYPE_UTINYINT, "0"},
    {N, DTYPE_FLOAT, "-0.5", DTYPE_UTINYINT, E24("unsigned tinyint"), "0"},
    {N, DTYPE_DOUBLE, "255.5", DTYPE_UTINYINT, E13("unsigned tinyint"), "255"},
    {N, DTYPE_DOUBLE, "65535.4", DTYPE_USMALLINT, "65535"},
    {N, DTYPE_FLOAT, "65536", DTYPE_USMALLINT, E13("unsigned smallint")},
    {N, DTYPE_DOUBLE, "-inf", DTYPE_UINTEGER, E24("unsigned int")},
    {N, DTYPE_FLOAT, "4000000000", DTYPE_UINTEGER, "4000000000"},
    {N, DTYPE_DOUBLE, "18446744073709549568", DTYPE_UBIGINT, "18446744073709549568"},
    {N, DTYPE_DOUBLE, "18446744073709551616", DTYPE_UBIGINT, E13("unsigned bigint")},
    {N, DTYPE_DOUBLE, "-1", DTYPE_UBIGINT, E24("unsigned bigint")},
    // between FLOAT and DOUBLE
    {N, DTYPE_FLOAT, "0.1", DTYPE_DOUBLE, "0.10000000149011612"},
    {N, DTYPE_DOUBLE, "0.1", DTYPE_FLOAT, "0.100000001"},
    {N, DTYPE_DOUBLE, "1e300", DTYPE_FLOAT, "inf"},
    {N, DTYPE_FLOAT, "1.5", DTYPE_FLOAT, "1.5"},
    {N, DTYPE_DOUBLE, "-2.5", DTYPE_DOUBLE, "-2.5"},
    // to NUMBER
    {N, DTYPE_DOUBLE, "2.5", DTYPE_NUMBER, "2.5"},
    {N, DTYPE_DOUBLE, "nan", DTYPE_NUMBER, "E8 type convert error : not a valid number"},
    {N, DTYPE_DOUBLE, "inf", DTYPE_NUMERIC_FLOAT, "E12 numeric overflow"},
    {N, DTYPE_FLOAT, "0.5", DTYPE_NUMERIC_FLOAT, ".5"},
    {N, DTYPE_FLOAT, "-inf", DTYPE_NUMBER, "E12 numeric overflow"},
    // to text: the scientific form; a stored buffer too small for it gives '#'
    {N, DTYPE_DOUBLE, "0.1", DTYPE_VARCHAR, "1.0000000000000001E-001"},
    {N, DTYPE_DOUBLE, "-2.5", DTYPE_CHAR, "-2.5E+000"},
    {N, DTYPE_DOUBLE, "-2.5", DTYPE_VARCHAR, "-2.5E+000", "########", 9},
    {N, DTYPE_FLOAT, "1.5", DTYPE_VARCHAR, "1.5E+000"},
    {N, DTYPE_FLOAT, "0", DTYPE_CHAR, "0"},
    {N, DTYPE_FLOAT, "1.5", DTYPE_NCHAR, "N:1.5E+000"},
    // national text has the same width in characters as the session's: every digit is kept
    {N, DTYPE_FLOAT, "-1.23456789e38", DTYPE_VARCHAR, "-1.23456786E+038"},
    {N, DTYPE_FLOAT, "-1.23456789e38", DTYPE_NVARCHAR, "N:-1.23456786E+038"},
    {N, DTYPE_DOUBLE, "0.1", DTYPE_NVARCHAR, "N:1.0000000000000001E-001"},
    {M, DTYPE_FLOAT, "1.5", DTYPE_RAW, "1.5E+000"},
    {M, DTYPE_DOUBLE, "-2.5", DTYPE_RAW, "-2.5E+000"},
    // to CLOB and NCLOB: value form only
    {N, DTYPE_FLOAT, "1.5", DTYPE_CLOB, "lob:1.5E+000", E4("converting float bytes to clob")},
    {N, DTYPE_FLOAT, "1.5", DTYPE_NCLOB, "lob:N:1.5E+000", E4("convert float bytes to nclob")},
    {N, DTYPE_DOUBLE, "-2.5", DTYPE_CLOB, "lob:-2.5E+000", E4("converting double bytes to clob")},
    {N, DTYPE_DOUBLE, "0.1", DTYPE_NCLOB, "lob:N:1.0000000000000001E-001", E4("converting double bytes to nclob")},

    // NUMBER
    {N, DTYPE_NUMBER, "0.0", DTYPE_BOOL, "false"},
    {N, DTYPE_NUMBER, "-0.001", DTYPE_BOOL, "true"},
    {N, DTYPE_NUMBER, "127.5", DTYPE_TINYINT, E13("TINYINT")},
    {N, DTYPE_NUMBER, "-128.4", DTYPE_TINYINT, "-128"},
    {N, DTYPE_NUMBER, "32767.49", DTYPE_SMALLINT, "32767"},
    {N, DTYPE_NUMBER, "-32768.5", DTYPE_SMALLINT, E24("SMALLINT")},
    {N, DTYPE_NUMBER, "-2147483648.5", DTYPE_INTEGER, E24("INTEGER")},
    {N, DTYPE_NUMBER, "2.5", DTYPE_INTEGER, "3"},
    {N, DTYPE_NUMBER, "9223372036854775807", DTYPE_BIGINT, "9223372036854775807"},
    {N, DTYPE_NUMBER, "9223372036854775808", DTYPE_BIGINT, E13("BIGINT")},
    {N, DTYPE_NUMBER, "254.6", DTYPE_UTINYINT, "255", E4("byte convert number to unsigned tinyint")},
    {N, DTYPE_NUMBER, "255.5", DTYPE_UTINYINT, E13("UNSIGNED TINYINT"), E4("byte convert number to unsigned tinyint")},
    {N, DTYPE_NUMBER, "65535", DTYPE_USMALLINT, "65535", E4("byte convert number to unsigned smallint")},
    {N, DTYPE_NUMBER, "-1", DTYPE_UINTEGER, E24("UNSIGNED INTEGER"), E4("byte convert number to unsigned integer")},
    {N, DTYPE_NUMBER, "18446744073709551615", DTYPE_UBIGINT, "18446744073709551615",
     E4("byte convert number to unsigned bigint")},
    {N, DTYPE_NUMBER, "0.1", DTYPE_DOUBLE, "0.10000000000000001"},
    {N, DTYPE_NUMBER, "0.1", DTYPE_FLOAT, "0.100000001"},
    {N, DTYPE_NUMBER, "-12.50", DTYPE_NUMBER, "-12.5"},
    {N, DTYPE_NUMBER, "3.25", DTYPE_NUMERIC_FLOAT, "3.25"},
    {N, DTYPE_NUMERIC_FLOAT, "3.25", DTYPE_INTEGER, "3"},
    {N, DTYPE_NUMERIC_FLOAT, "3.25", DTYPE_NUMBER, "3.25"},
    {N, DTYPE_NUMBER, "-12.5", DTYPE_VARCHAR, "-12.5"},
    {N, DTYPE_NUMBER, "123456", DTYPE_CHAR, "123456", "####", 5},
    {N, DTYPE_NUMERIC_FLOAT, "0.5", DTYPE_VARCHAR, ".5"},
    {N, DTYPE_NUMBER, "-12.5", DTYPE_NVARCHAR, "N:-12.5"},
    // 40 characters on a Variant, up to 64 when stored
    {N, DTYPE_NUMBER, "1E-40", DTYPE_NCHAR, "N:1.0000000000000000000000000000000000E-40",
     "N:.0000000000000000000000000000000000000001"},
    {M, DTYPE_NUMBER, "-12.5", DTYPE_RAW, "-12.5"},
    {N, DTYPE_NUMBER, "-1.9", DTYPE_BIT, "xffffffffffffffff"},
    {N, DTYPE_NUMBER, "258", DTYPE_BIT, "x0201"},
    {N, DTYPE_NUMBER, "1E40", DTYPE_BIT, "E31 value exceeding bit range allowed", E13("BIGINT")},
    {N, DTYPE_NUMBER, "-12.5", DTYPE_CLOB, "lob:-12.5", E4("converting number bytes to clob")},
    {N, DTYPE_NUMBER, "-12.5", DTYPE_NCLOB, "lob:N:-12.5", E4("converting number bytes to nclob")},

    // BIT: its bytes read as a signed 64-bit value
    {N, DTYPE_BIT, "0000", DTYPE_BOOL, "false"},
    {N, DTYPE_BIT, "0001", DTYPE_BOOL, "true"},
    {N, DTYPE_BIT, "7f", DTYPE_TINYINT, "127"},
    {N, DTYPE_BIT, "80", DTYPE_TINYINT, E13("TINYINT")},
    {N, DTYPE_BIT, "ffffffffffffffff", DTYPE_TINYINT, "-1"},
    {N, DTYPE_BIT, "ffffffffffffffff", DTYPE_SMALLINT, "-1"},
    {N, DTYPE_BIT, "0080", DTYPE_SMALLINT, E13("SMALLINT")},
    {N, DTYPE_BIT, "00000080", DTYPE_INTEGER, E13("INTEGER")},
    {N, DTYPE_BIT, "ffffff7fffffffff", DTYPE_INTEGER, E24("INTEGER")},
    {N, DTYPE_BIT, "ffffffffffffffff", DTYPE_BIGINT, "-1"},
    {N, DTYPE_BIT, "ff", DTYPE_UTINYINT, "255"},
    {N, DTYPE_BIT, "0001", DTYPE_UTINYINT, E13("TINYINT UNSIGNED")},
    {N, DTYPE_BIT, "ffff", DTYPE_USMALLINT, "65535"},
    {N, DTYPE_BIT, "ffffffffffffffff", DTYPE_USMALLINT, E24("SMALLINT UNSIGNED")},
    {N, DTYPE_BIT, "0000000001", DTYPE_UINTEGER, E13("INT UNSIGNED")},
    {N, DTYPE_BIT, "ffffffff", DTYPE_UINTEGER, "4294967295"},
    {N, DTYPE_BIT, "ffffffffffffffff", DTYPE_UBIGINT, E24("BIGINT UNSIGNED")},
    {N, DTYPE_BIT, "ffffffffffffff7f", DTYPE_UBIGINT, "9223372036854775807"},
    {N, DTYPE_BIT, "ffffffffffffffff", DTYPE_NUMBER, "-1"},
    {N, DTYPE_BIT, "0201", DTYPE_NUMERIC_FLOAT, "258"},
    {M, DTYPE_BIT, "0201", DTYPE_DOUBLE, "258"},
    {M, DTYPE_BIT, "ffffffffffffffff", DTYPE_DOUBLE, "-1"},
    // to text: decimal on a Variant, binary digits (native) or the bytes (MySQL) when stored
    {N, DTYPE_BIT, "ffffffffffffffff", DTYPE_CHAR, "-1",
     "1111111111111111111111111111111111111111111111111111111111111111"},
    {N, DTYPE_BIT, "00", DTYPE_VARCHAR, "0", "0"},
    {N, DTYPE_BIT, "05", DTYPE_VARCHAR, "5", "101"},
    {N, DTYPE_BIT, "05", DTYPE_CHAR, "5", "E8 type convert error : conversion buffer overflow", 2},
    {M, DTYPE_BIT, "4142", DTYPE_VARCHAR, "16961", "AB"},
    {M, DTYPE_BIT, "30", DTYPE_CHAR, "48", "0"},
    {N, DTYPE_BIT, "05", DTYPE_NCHAR, "N:5", "N:101"},
    {M, DTYPE_BIT, "ffffffffffffffff", DTYPE_NVARCHAR, "N:-1",
     "N:1111111111111111111111111111111111111111111111111111111111111111"},
    {N, DTYPE_BIT, "0201", DTYPE_BIT, "x0201"},
    {N, DTYPE_BIT, "0201", DTYPE_BIT, "x0201", "x02", 1},
    {M, DTYPE_BIT, "0201", DTYPE_RAW, "258"},
    {M, DTYPE_BIT, "0201", DTYPE_RAW, "258", "E219 the formatted string length(3) is longer than the buffer size(2)", 3},
    {M, DTYPE_BIT, "0201", DTYPE_BLOB, "lob:\x02\x01", E4("converting raw bytes to blob")},
};

// gtest builds a new fixture object for each test, so both hosts are built anew every time. The
// UTF-16 test at the end relies on having a host of its own when it changes the session's charset.
class ConvNumberTest : public CleanErrorTest {
protected:
    // The first argument sizes the work stack on which results are built, the second picks the
    // compatibility mode. 65536 is ample for the results here; ResultsLieOnTheWorkStack makes a
    // host of 16 to see the stack run out.
    vartest::VarTestHost native{65536, COMPAT_MODE_ZORVEL};
    vartest::VarTestHost my{65536, COMPAT_MODE_MYSQL};

    // Only M selects the MySQL host and any other value falls to the native one. A further mode
    // added to the tables would therefore index its own part of gTypeConvs but run in a native
    // session until this choice is extended.
    VariantEnv* env(int mode) { return mode == M ? my.env() : native.env(); }
};

// Each row's literal becomes one source value that is converted twice, first by value and then
// from its stored bytes. Because errors come back as text too, a row can expect success in one
// form and failure in the other: FLOAT 127.5 to TINYINT rounds to 128 and is out of range by
// value, but is cut to 127 when stored.
TEST_F(ConvNumberTest, EveryCell)
{
    for (const Case& c : kCases) {
        // All rows fail on the same few source lines, so the trace is what tells them apart. It
        // prints the types as their numbers and is dropped at the end of each turn of the loop.
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " " << c.src << " \"" << c.literal << "\" -> "
                                          << c.dst);
        // A null cell is fatal and ends the test at this row, before either form is asked for a
        // conversion the table does not have. The two checks below are not fatal, so one wrong
        // result does not hide the rows after it.
        ASSERT_NE(gTypeConvs[c.mode][c.src][c.dst], nullptr);
        // The spelling of a literal depends on the source type. BIT takes hex bytes with the
        // lowest byte first, so "0201" is 2 + 1 * 256 = 258, while BOOL takes 0 or 1 and the
        // floating types also take nan and inf.
        convcells::Source s = make(c.src, c.literal);
        // The returned text also carries the kind of the result: national text starts with "N:", a
        // LOB with "lob:" and a BIT with "x" before its hex bytes. A right number of the wrong
        // kind thus still fails.
        EXPECT_EQ(convcells::viaValue(env(c.mode), s.v, c.dst), c.value);
        // A row without a stored text expects the same from both forms, and a row without a size
        // gets 256 bytes. For text, one byte of the room is not counted: INTEGER -12345 into 4
        // bytes reports a length of 6 against a buffer size of 3, and NUMBER 123456 into 5 bytes
        // gives four '#'.
        EXPECT_EQ(convcells::viaStored(env(c.mode), s.v, c.dst, c.bufSize != 0 ? c.bufSize : 256),
                  c.stored != nullptr ? c.stored : c.value);
    }
}

// The table sees a LOB only as "lob:" and its text. Here the raw bytes are compared, once for CLOB
// and once for NCLOB from the same source, so a change to the head's layout shows up in this test
// first.
TEST_F(ConvNumberTest, TemporaryLobOfANumberText)
{
    // INTEGER 123 as CLOB: a 12-byte head (couponSize 15, in row, temporary, calculated), then "123".
    convcells::Source s = make(DTYPE_INTEGER, "123");
    // The same out receives both conversions in turn, so everything about the CLOB has to be
    // checked before the NCLOB call overwrites it.
    Variant out{};
    ASSERT_EQ(varConvert(native.env(), &s.v, &out, DTYPE_CLOB), 0);
    ASSERT_EQ(out.vLob.size, 15u);
    // EXPECT_EQ takes its arguments by reference, and a reference to a pointer member that is not
    // aligned for its type is undefined behaviour. Copying the pointer to a local first avoids
    // binding one.
    CodPointer cursor = out.vLob.cursor;  // the value area is only 4-aligned
    EXPECT_EQ(cursor, nullptr);
    // Bytes 8 and 9 are the coupon size with the low byte first, 15 then 0. Byte 10 carries the
    // character width in its low bits, 1 here and 2 for NCLOB. The 0x40 in byte 11 is the
    // calculated mark, the one bit of that byte in which the two kinds differ.
    const CodUint8 head[12] = {0, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0x08 | 1, 0x01 | (LOB_TEMP_COUPON << 1) | 0x40};
    EXPECT_EQ(memcmp(out.vLob.data, head, sizeof(head)), 0);
    // The text starts right after the 12 head bytes. It is read by an explicit length because the
    // 15 bytes are filled by 12 + 3 and leave no place for a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.vLob.data) + 12, 3), "123");
    // NCLOB: the national set's character width, not calculated.
    ASSERT_EQ(varConvert(native.env(), &s.v, &out, DTYPE_NCLOB), 0);
    // The three digits now take two bytes each, so the size is 12 + 3 * 2 = 18.
    ASSERT_EQ(out.vLob.size, 18u);
    EXPECT_EQ(out.vLob.data[10], 0x08 | 2);
    EXPECT_EQ(out.vLob.data[11], 0x01 | (LOB_TEMP_COUPON << 1));
}

// Pins down who owns a text result: the Variant only points into the session's work stack. As the
// offset is put back before varConvert returns, the bytes are no longer reserved, and a caller has
// to use or copy them before anything else is built on that stack.
TEST_F(ConvNumberTest, ResultsLieOnTheWorkStack)
{
    // A text result lies in the work stack's free part; varConvert restores the push offset.
    CodStack* stack = native.stack();
    // Taken before the conversion, since the check compares against whatever the offset was and
    // does not assume an empty stack.
    CodUint32 before = stack->pushOffset;
    convcells::Source s = make(DTYPE_BIGINT, "-9223372036854775808");
    Variant out{};
    ASSERT_EQ(varConvert(native.env(), &s.v, &out, DTYPE_NVARCHAR), 0);
    EXPECT_EQ(stack->pushOffset, before);
    CodChar* text = out.vText.str;
    // Both ends are checked, as a start inside the buffer alone would not show a text running past
    // its end. The length is in bytes: 20 characters of national text at two bytes each make 40.
    EXPECT_GE(text, stack->buffer);
    EXPECT_LE(text + out.vText.len, stack->buffer + stack->size);
    EXPECT_EQ(convcells::national(text, out.vText.len), "N:-9223372036854775808");
    // A stack too small for the block: error 109, the offset kept.
    vartest::VarTestHost tiny{16, COMPAT_MODE_ZORVEL};
    EXPECT_EQ(varConvert(tiny.env(), &s.v, &out, DTYPE_NVARCHAR), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_WORKSTACK_OVERFLOW);
    // The failure above was expected, so its error is cleared once the code has been checked and
    // does not linger after the test.
    codCleanError();
}

// These functions are called by name because gTypeConvs is not the way to them. The first two cut
// a floating value toward zero, unlike the value form in the table, which rounds half away from
// zero; the third writes a BIGINT as binary digits.
TEST_F(ConvNumberTest, ConversionsOutsideTheTable)
{
    // 2.9 gives 2 where rounding would give 3, and -0.5 gives 0 where rounding would give -1.
    // 9223372036854775808 is 2^63, one past the largest BIGINT and exact as a double, so it is the
    // first double that must be refused at the upper end.
    struct {
        bool isFloat;
        double in;
        const char* want;
    } const kTrunc[] = {
        {false, 2.9, "2"},
        {false, -2.9, "-2"},
        {true, -0.5, "0"},
        {false, 9223372036854775808.0, E13("bigint")},
        {true, -1e30, E24("bigint")},
        {false, NAN, "E8 type convert error : not a valid number"},
    };
    for (const auto& c : kTrunc) {
        Variant src{};
        src.type = static_cast<CodUint8>(c.isFloat ? DTYPE_FLOAT : DTYPE_DOUBLE);
        src.vFloat = static_cast<CodFloat>(c.in);
        // The DOUBLE is written after the FLOAT, so for either type the member that the conversion
        // reads is the one written last.
        if (!c.isFloat) {
            src.vDouble = c.in;
        }
        Variant out{};
        // Unlike varConvert, these functions take no target type as an argument, so the result's
        // type is set by hand before the call.
        out.type = DTYPE_BIGINT;
        CodResult rc = c.isFloat ? varConvFloatInt64Trunc(native.env(), &src, &out)
                                 : varConvDoubleInt64Trunc(native.env(), &src, &out);
        // Success and failure are folded into one string, which lets a row state either a number
        // or an error text. vInt64 is looked at only when the call returned 0.
        EXPECT_EQ(rc == 0 ? std::to_string(out.vInt64) : convcells::errorText(), c.want) << c.in;
    }

    // Leading zeros are dropped, yet zero keeps one digit: 5 is "101" and 256 is a 1 with eight
    // zeros. A negative value shows its 64-bit two's complement pattern, so -1 is 64 ones with no
    // sign.
    struct {
        CodInt64 in;
        const char* want;
    } const kBin[] = {
        {0, "0"},
        {5, "101"},
        {256, "100000000"},
        {-1, "1111111111111111111111111111111111111111111111111111111111111111"},
    };
    for (const auto& c : kBin) {
        Variant src{};
        src.type = DTYPE_BIGINT;
        src.vInt64 = c.in;
        Variant out{};
        out.type = DTYPE_VARCHAR;
        // Fatal on failure, because the line below builds a string from the pointer and length in
        // out, which mean nothing if the conversion did not fill them.
        ASSERT_EQ(varConvInt64BinString(native.env(), &src, &out), 0);
        EXPECT_EQ(std::string(out.vText.str, out.vText.len), c.want);
    }
}

// Sample values of every source of the number and date-time conversions.
// Stored bytes from outside whose coefficient runs past 38 digits are no number: every stored-bytes
// cell from NUMBER refuses them as malformed, while 10^38 itself still converts.
TEST_F(ConvNumberTest, StoredCoefficientsPastThirtyEightDigitsAreRefused)
{
    // There is no literal form for a 128-bit integer, so 10^38 is built as 10^19 * 10^19, each
    // factor fitting 64 unsigned bits. The cast has to be on a factor: applied to the finished
    // product it would come after a 64-bit wrap.
    const unsigned __int128 pow38 = static_cast<unsigned __int128>(10000000000000000000ULL) * 10000000000000000000ULL;
    // Lays out a stored NUMBER by hand: a sign byte, an exponent byte, then the 16 coefficient
    // bytes from lowest to highest, 18 in all. Building the bytes directly allows coefficients
    // that no valid literal would produce.
    auto stored = [](unsigned __int128 c) {
        std::vector<CodUint8> b = {0x01, 0x02};  // negative, exponent 2
        for (int i = 0; i < 16; i++) {
            b.push_back(static_cast<CodUint8>(c >> (8 * i)));
        }
        return b;
    };
    for (int mode : {N, M}) {
        for (int src : {DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT}) {
            // Walks every target type in both modes instead of a fixed list, so a cell added later
            // for NUMBER is held to the same refusal without a change here.
            for (int d = 1; d < __DTYPE_COUNT__; d++) {
                // LOB targets are left out because their stored form refuses every input with a
                // message of its own, such as the one for converting number bytes to clob, so the
                // malformed number error would not be the one seen.
                if (gTypeConvs[mode][src][d] == nullptr || d == DTYPE_CLOB || d == DTYPE_NCLOB || d == DTYPE_BLOB) {
                    continue;
                }
                SCOPED_TRACE(::testing::Message() << "mode " << mode << " " << src << " -> " << d);
                // 10^38 + 1 is the smallest coefficient past the limit, and it still fits in 128
                // bits, whose range ends near 3.4 * 10^38. The vector must outlive the call, since
                // in holds only a pointer to its bytes.
                std::vector<CodUint8> wide = stored(pow38 + 1);
                CodBytes in = {wide.data(), static_cast<CodUint32>(wide.size()), 0};
                CodUint8 buf[512];
                // The room is not part of out: its size starts at 0 and the capacity goes in as
                // the last argument. 512 bytes are plenty for these targets, so a failure points
                // to the coefficient and not to the buffer.
                CodBytes out = {buf, 0, 0};
                EXPECT_EQ(varConvertBytes(env(mode), &in, static_cast<DataType>(src), &out, static_cast<DataType>(d),
                                          sizeof(buf)),
                          -1);
                EXPECT_EQ(convcells::errorText(), "E8 type convert error : not a valid number");
            }
            // The other side of the limit: the sign byte makes the value negative and the exponent
            // 2 adds two zeros, so 10^38 is read as -10^40.
            std::vector<CodUint8> widest = stored(pow38);
            CodBytes in = {widest.data(), static_cast<CodUint32>(widest.size()), 0};
            char buf[64];
            CodBytes out = {reinterpret_cast<CodUint8*>(buf), 0, 0};
            ASSERT_EQ(varConvertBytes(env(mode), &in, static_cast<DataType>(src), &out, DTYPE_VARCHAR, sizeof(buf)), 0)
                << codGetLastErrorMsg();
            // One minus sign, a 1 and 38 + 2 = 40 zeros make 42 characters, which fit the 64-byte
            // buffer, so the number is written out in full. The length comes from out.size, which
            // the call has set.
            EXPECT_EQ(std::string(buf, out.size), "-1" + std::string(40, '0'));
        }
    }
}

// A source type with a literal in the spelling that make() reads for that type. There is no
// expected text, because the two forms are compared with each other.
struct Sample {
    int type;
    const char* literal;
};

// Each row is tried against every target that has a cell, in both modes, so one new row adds many
// checks. The values mix ordinary ones with those at the edges, such as the lowest BIGINT, nan,
// -inf and 1E40, where both forms should fail with the same error text.
const Sample kSamples[] = {
    {DTYPE_BOOL, "1"},
    {DTYPE_BOOL, "0"},
    {DTYPE_TINYINT, "-128"},
    {DTYPE_TINYINT, "5"},
    {DTYPE_SMALLINT, "-300"},
    {DTYPE_SMALLINT, "255"},
    {DTYPE_INTEGER, "-1"},
    {DTYPE_INTEGER, "2147483647"},
    {DTYPE_BIGINT, "-9223372036854775808"},
    {DTYPE_BIGINT, "20240305"},
    {DTYPE_UTINYINT, "255"},
    {DTYPE_USMALLINT, "65535"},
    {DTYPE_UINTEGER, "4294967295"},
    {DTYPE_UBIGINT, "18446744073709551615"},
    {DTYPE_UBIGINT, "101"},
    {DTYPE_FLOAT, "-2.5"},
    {DTYPE_FLOAT, "3e9"},
    {DTYPE_DOUBLE, "0.1"},
    {DTYPE_DOUBLE, "nan"},
    {DTYPE_DOUBLE, "-inf"},
    {DTYPE_DOUBLE, "20240305102030.5"},
    {DTYPE_NUMBER, "-12.5"},
    {DTYPE_NUMBER, "1E40"},
    {DTYPE_NUMBER, "0"},
    {DTYPE_NUMERIC_FLOAT, "7.25"},
    {DTYPE_BIT, "05"},
    {DTYPE_BIT, "ffffffffffffffff"},
    {DTYPE_DATE, "2024-03-05 10:20:30.7"},
    {DTYPE_DATE, "1969-12-31 23:59:59.5"},
    {DTYPE_SHORTTIME, "10:20:30.5"},
    {DTYPE_SHORTTIME, "-01:02:03"},
    {DTYPE_TIMESTAMP, "2024-03-05 10:20:30.123456"},
    {DTYPE_TIMESTAMP, "1900-01-01 00:00:00"},
    {DTYPE_TIMESTAMP_LTZ, "2024-03-05 10:20:30.5"},
    {DTYPE_TIMESTAMP_TZ, "2024-03-05 10:00:00.5 480"},
    {DTYPE_YM_INTERVAL, "-14"},
    {DTYPE_DS_INTERVAL, "3600000000"},
    {DTYPE_DS_INTERVAL, "-93600000000"},
};

// Where the two forms are meant to differ, on success or on failure alone: the refusing stored
// forms, the float cut, the texts of BIT and of NUMBER by width, the DAY TO SECOND check, the
// error arguments of the sign and width changes, and the results that take today's date.
bool formsMayDiffer(int mode, int s, int d)
{
    // The range tests here and below lean on the numeric order of the type constants: the integer
    // types have to form one unbroken run from DTYPE_TINYINT to DTYPE_UBIGINT. A new type placed
    // inside that run would be taken for an integer and lose its comparison.
    bool intSrc = s >= DTYPE_TINYINT && s <= DTYPE_UBIGINT;
    bool intDst = d >= DTYPE_TINYINT && d <= DTYPE_UBIGINT;
    bool lobDst = d == DTYPE_CLOB || d == DTYPE_NCLOB || d == DTYPE_BLOB;
    // The stored form refuses LOB targets, while the value form builds one. Between integers the
    // error texts differ: TINYINT -1 to UTINYINT is a plain overflow by value but names the target
    // type when stored. The whole group is passed over, even pairs that agree, so only kCases
    // covers them.
    if (lobDst || (intSrc && intDst)) {
        return true;
    }
    if (intSrc && d == DTYPE_BOOL) {
        return true;  // a stored integer is TRUE only when it is 1
    }
    // The stored forms have no conversion from BOOL or NUMBER to the unsigned integers and answer
    // with an error, where the value form gives a number. Signed targets are passed over together
    // with them.
    if ((s == DTYPE_BOOL || s == DTYPE_NUMBER || s == DTYPE_NUMERIC_FLOAT) && intDst) {
        return true;
    }
    // Rounding against cutting: DOUBLE 2.5 to INTEGER is 3 by value and 2 when stored.
    if ((s == DTYPE_FLOAT || s == DTYPE_DOUBLE) && intDst) {
        return true;
    }
    // BIT 05 becomes "5" by value but "101" from stored bytes. RAW stays in the comparison because
    // it takes the decimal text both ways, 258 for the bytes 0201.
    if (s == DTYPE_BIT && d != DTYPE_RAW && d >= DTYPE_CHAR && d <= DTYPE_NVARCHAR) {
        return true;
    }
    // NUMBER 1E-40 shows the difference in text: by value it falls back to the exponent form to
    // stay within 40 characters, while the stored form has room for all its zeros. To BIT, 1E40
    // fails in both forms but with different errors.
    if ((s == DTYPE_NUMBER || s == DTYPE_NUMERIC_FLOAT) &&
        ((d >= DTYPE_CHAR && d <= DTYPE_RAW) || d == DTYPE_BIT)) {
        return true;  // 40 characters against the buffer's width; the error of BIT replaced
    }
    if ((s == DTYPE_FLOAT || s == DTYPE_DOUBLE) && d == DTYPE_SHORTTIME) {
        return true;  // the numbers-to-time cells check NaN and infinities apart
    }
    if (s == DTYPE_DS_INTERVAL && d == DTYPE_SHORTTIME) {
        return true;
    }
    if (mode == M && ((s == DTYPE_UBIGINT && d == DTYPE_SHORTTIME) || (s == DTYPE_NUMBER && d == DTYPE_DATE))) {
        return true;  // the stored forms' own range checks: hhmmss only, numbers below 99991231 only
    }
    if ((s == DTYPE_DATE || s == DTYPE_SHORTTIME || s == DTYPE_TIMESTAMP) && intDst && mode == M) {
        return true;
    }
    if (s == DTYPE_TIMESTAMP && intDst) {
        return true;
    }
    // A time alone is completed with today's date. The two forms run one after the other, so
    // around midnight they could take different days, and comparing them would fail now and then
    // for no fault of the conversions.
    return s == DTYPE_SHORTTIME && (d == DTYPE_DATE || d == DTYPE_TIMESTAMP || d == DTYPE_TIMESTAMP_LTZ ||
                                    d == DTYPE_TIMESTAMP_TZ);
}

TEST_F(ConvNumberTest, ValueAndStoredFormsAgree)
{
    // Counts the pairs really compared. Without it the test would still pass if formsMayDiffer
    // grew to cover everything or the cells went missing.
    int compared = 0;
    for (int mode : {N, M}) {
        for (const Sample& sample : kSamples) {
            convcells::Source s = make(sample.type, sample.literal);
            for (int d = 1; d < __DTYPE_COUNT__; d++) {
                // An empty cell is simply passed over here, whereas in EveryCell it is a failure,
                // since that table names only conversions that must exist.
                if (gTypeConvs[mode][sample.type][d] == nullptr) {
                    continue;
                }
                SCOPED_TRACE(::testing::Message() << "mode " << mode << " " << sample.type << " \""
                                                  << sample.literal << "\" -> " << d);
                std::string value = convcells::viaValue(env(mode), s.v, d);
                std::string stored = convcells::viaStored(env(mode), s.v, d);
                // Placed ahead of the filter, so pairs whose texts may differ are still held to
                // staying within their buffer.
                EXPECT_NE(stored, "overrun");
                if (!formsMayDiffer(mode, sample.type, d)) {
                    EXPECT_EQ(value, stored);
                    compared++;
                }
            }
        }
    }
    // A floor and not an exact count, so adding samples or cells does not break it. Widening
    // formsMayDiffer or dropping samples may bring the number below it.
    EXPECT_GT(compared, 300);
}

}  // namespace

// A session in UTF-16 sizes a stored NUMBER's text in two-byte characters: the width is what the
// room holds as characters, never its bytes (the widened text ran past the room).
TEST_F(ConvNumberTest, StoredNumbersIntoUtf16TextStayInTheirRoom)
{
    // Same layout as the stored NUMBER built in the 38-digit test, but with a positive sign and
    // exponent 0, so the coefficient is the value itself.
    auto stored = [](unsigned __int128 c) {
        std::vector<CodUint8> b = {0x00, 0x00};  // positive, exponent 0
        for (int i = 0; i < 16; i++) {
            b.push_back(static_cast<CodUint8>(c >> (8 * i)));
        }
        return b;
    };
    // Widens single-byte text to UTF-16 with the low byte first by adding a zero after every
    // character. That is right only for ASCII, which is all that digits and '#' need.
    auto utf16 = [](const std::string& s) {
        std::string w;
        for (char ch : s) {
            w += ch;
            w += '\0';
        }
        return w;
    };
    // 10^37 has 38 digits, the longest coefficient a NUMBER may hold in general, and so gives the
    // longest plain digit string to be widened.
    const unsigned __int128 pow37 = static_cast<unsigned __int128>(10000000000000000000ULL) * 1000000000000000000ULL;
    // The room is in bytes, and the characters it holds are (room - 1) / 2 rounded down: 16 gives
    // 7, 11 gives 5 and 8 gives 3. Taken as bytes, 8 would seem to hold 7 characters, and "12345"
    // would then write 10 bytes into 8.
    struct Row {
        unsigned __int128 coef;
        CodUint32 room;
        std::string want;  // as single-byte text, widened before comparing
    } rows[] = {
        {12345, 16, "12345"},  // 7 characters of room
        {12345, 8, "###"},     // 3 characters: neither form fits
        {12345, 11, "12345"},  // 5 characters exactly
        {pow37, 200, "10000000000000000000000000000000000000"},
    };
    VariantEnv* e = env(N);
    // Kept so that the session can be put back at the end. The NVARCHAR conversion after the loop
    // has to run before that, as it is meant to happen in the UTF-16 session too.
    const CodUint16 saved = e->charset;
    e->charset = UTF16;
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "room " << r.room << " want " << r.want);
        std::vector<CodUint8> bytes = stored(r.coef);
        CodBytes in = {bytes.data(), static_cast<CodUint32>(bytes.size()), 0};
        std::vector<CodUint8> room(r.room);  // exactly the room, so a byte past it is caught
        CodBytes out = {room.data(), 0, 0};
        // A number too wide for its room is not an error: the "###" row also returns 0, with the
        // room filled by as many '#' as it holds characters.
        ASSERT_EQ(varConvertBytes(e, &in, DTYPE_NUMBER, &out, DTYPE_VARCHAR, r.room), 0) << codGetLastErrorMsg();
        // out.size counts bytes, so the expected text is widened before comparing: "12345" becomes
        // 10 bytes and "###" becomes 6.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(room.data()), out.size), utf16(r.want));
    }
    // The national text is made in a local area of its own: a 38-digit value must fit it widened.
    std::vector<CodUint8> bytes = stored(pow37);
    CodBytes in = {bytes.data(), static_cast<CodUint32>(bytes.size()), 0};
    std::vector<CodUint8> room(200);
    CodBytes out = {room.data(), 0, 0};
    // 38 digits at two bytes each take 76 bytes, far below the 200 offered, so a failure here
    // would not come from the caller's room.
    EXPECT_EQ(varConvertBytes(e, &in, DTYPE_NUMBER, &out, DTYPE_NVARCHAR, 200), 0) << codGetLastErrorMsg();
    e->charset = saved;
}
