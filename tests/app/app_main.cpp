// SPDX-License-Identifier: MIT
// The process tests' entry: each test in a working directory and a HOME of
// its own, which the program it starts inherits.
#include <gtest/gtest.h>

#include "failure_recap.h"
#include "fresh_folders.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qmtest::IsolateEachTest();
  qmtest::RecapFailuresAtTheEnd();
  return RUN_ALL_TESTS();
}
