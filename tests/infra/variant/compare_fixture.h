// The set-up the ordering and equality tests share: a host in each dialect and a value builder.
#ifndef TESTS_INFRA_VARIANT_COMPARE_FIXTURE_H
#define TESTS_INFRA_VARIANT_COMPARE_FIXTURE_H

#include <gtest/gtest.h>

#include "infra/error_fixture.h"
#include "infra/variant/compare_values.h"
#include "support/var_test_host.h"
#include "utils/oxi_date_fmt.h"
#include "variant/var_convert.h"

class ValuesTest : public CleanErrorTest {
protected:
    static void SetUpTestSuite() { codInitDateEnv(); }

    // Whether the conversion table converts the value yet (the date-time and number conversions
    // the second dialect's rules go through).
    static bool converts(const VariantEnv* env, const Variant& value, unsigned type)
    {
        Variant out;
        const bool ok = varConvert(env, &value, &out, static_cast<DataType>(type)) == 0;
        codCleanError();
        return ok;
    }

    vartest::VarTestHost host_;
    vartest::VarTestHost myHost_{65536, COMPAT_MODE_MYSQL};
    cmpvals::Values v_;
    VariantEnv* env() { return host_.env(); }
    VariantEnv* myEnv() { return myHost_.env(); }
};

#endif  // TESTS_INFRA_VARIANT_COMPARE_FIXTURE_H
