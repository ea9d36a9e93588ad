// SPDX-License-Identifier: MIT
// Quillmark: tidies the names of the files in one folder.
#include <cstdio>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "unit1.h"
#include "widgets/application.h"
#include "widgets/file_uri.h"

namespace {

// Answers --help, --version and a usage error, none of which needs a
// display; gives the status to exit with, or -1 when the program runs.
int AnswerWithoutDisplay(const qm::CommandLine& commandLine) {
  using Action = qm::CommandLine::Action;
  switch (commandLine.action) {
    case Action::Help: std::fputs(qm::HelpText().c_str(), stdout); return 0;
    case Action::Version: std::fputs("quillmark " QM_VERSION "\n", stdout); return 0;
    case Action::UsageError:
      std::fprintf(stderr, "quillmark: %s\n%s", commandLine.error.c_str(), qm::UsageText().c_str());
      return 2;
    case Action::Run: break;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read before the display is opened, so that --help,
  // --version and a usage error need none.
  qm::TApplication::ParseToolkitOptions(argc, argv);
  const qm::CommandLine commandLine =
      qm::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), qm::LocalPathFromUri);
  if (const int status = AnswerWithoutDisplay(commandLine); status >= 0) return status;
  TForm1::StartItems = commandLine.items;

  qm::StartApplication(argc, argv);
  qm::Application.CreateForm(Form1);
  qm::Application.Run();
  return 0;
}
