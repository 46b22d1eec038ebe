// The main of every GoogleTest program here: exit 0 when all passed, 1 when
// any failed, and 77 (the tests' SKIP_RETURN_CODE) when none failed but some
// were skipped, so that ctest reports a skip as skipped and never as passed.
#include <gtest/gtest.h>

inline constexpr int TEST_SKIPPED = 77;

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (RUN_ALL_TESTS() != 0) return 1;
  return ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? TEST_SKIPPED : 0;
}
