/*
 * oxi_selftest_internal.h
 *    The fixed values of the self test, key derivation and file signing, in one place: stored
 *    keys, signatures and the self test's answers depend on them.
 */
#ifndef OXI_SELFTEST_INTERNAL_H
#define OXI_SELFTEST_INTERNAL_H

#include "oxi_types.h"

namespace oxi_selftest {

// The default of the file-signing key (see oxi_selftest.h for its setting).
inline constexpr char kBuiltInFileSignKey[] = "ZorDB#FileSign@Key";
static_assert(sizeof(kBuiltInFileSignKey) - 1 == 18, "18-byte key");
inline constexpr CodUint8 kShuffleIv[17] = "Hq5%Rk8!Zt3&Wm6?";
inline constexpr char kTestSm4Key[] = "55882200774411336699005588221144";
inline constexpr char kTestSm2Private[] = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
inline constexpr char kTestSm2Public[] =
    "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
    "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
inline constexpr char kTestPlain[] = "EN";
inline constexpr char kTestSm3Text[] = "SM3_TEST";
inline constexpr char kTestSm3Salt[] = "5A3C9E1F7B2D4068A1B3";
inline constexpr char kTestSm3Digest[] = "347B1708C139A7A7CCCE2BBB471812FEDF5917AD72CDF85D81CE03275FF11852";

}  // namespace oxi_selftest

#endif /* OXI_SELFTEST_INTERNAL_H */
