// SPDX-License-Identifier: MIT
// The GUI tests' entry: the toolkit on the virtual display, the
// application object as the program sets it up, and a working directory and
// HOME of its own for each test; io_uring forbidden when the entry asks.
#include <gtest/gtest.h>

#include "as_nobody.h"
#include "failure_recap.h"
#include "fresh_folders.h"
#include "no_io_uring.h"
#include "widgets/application.h"

int main(int argc, char** argv) {
  qmtest::ForbidIoUringIfAsked();
  int status = 0;
  if (!qmtest::IsUnprivilegedCaseRun(argc, argv)) {
    testing::InitGoogleTest(&argc, argv);
    qmtest::IsolateEachTest();
    qmtest::RecapFailuresAtTheEnd();
  }
  // Abort in the error report ends the process: such tests run in a child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qm::StartApplication(argc, argv);
  if (qmtest::RunUnprivilegedCaseFromCommandLine(argc, argv, status)) return status;
  return RUN_ALL_TESTS();
}
