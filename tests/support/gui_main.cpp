// The GUI tests' entry: the toolkit on the virtual display, the
// application object as the program sets it up, and a working directory of
// the tests' own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "gui_support.h"
#include "widgets/application.h"

int main(int argc, char** argv) {
  int status = 0;
  const bool unprivilegedCase = argc >= 2 && std::string(argv[1]) == "--unprivileged-case";
  if (!unprivilegedCase) testing::InitGoogleTest(&argc, argv);
  // Abort in the error report ends the process: such tests run in a child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::setlocale(LC_ALL, "");
  gtk_init(&argc, &argv);
  qm::RequireDerivedFormResource = true;
  qm::Application.Scaled = true;
  qm::Application.Initialize();
  if (qmtest::RunUnprivilegedCaseFromCommandLine(argc, argv, status)) return status;
  std::string dir = "/tmp/quillmark-gui-XXXXXX";
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return 2;
  return RUN_ALL_TESTS();
}
