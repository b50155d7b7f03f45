// The test binaries' main: GoogleTest's own, with one change. When a suite's SetUpTestSuite fails
// (its server did not start, its tables could not be made), GoogleTest reports each of the
// suite's tests as skipped, and ctest, which reads "[  SKIPPED ]", counts them so: a failure
// would pass for a skip. Here each of those tests fails instead, naming the set-up it lost.
#include <gtest/gtest.h>

namespace {

class SuiteSetUpFailureFailsItsTests : public ::testing::EmptyTestEventListener {
public:
    void OnTestIterationStart(const ::testing::UnitTest&, int) override { suite_ = nullptr; }
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        // Before the suite's first test, only its SetUpTestSuite can have left a failure on it.
        if (suite != suite_) {
            suite_ = suite;
            setUpFailed_ = suite != nullptr && suite->ad_hoc_test_result().Failed();
        }
        if (setUpFailed_) {
            ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                          << " did not run: the set-up of its suite failed (above)";
        }
    }

private:
    const ::testing::TestSuite* suite_ = nullptr;
    bool setUpFailed_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailureFailsItsTests);
    return RUN_ALL_TESTS();
}
