// SPDX-License-Identifier: MIT
#include "shown_form.h"

#include <gtest/gtest.h>

#include <chrono>

#include "pump.h"
#include "widgets/application.h"

namespace qmtest {

ShownForm::ShownForm() {
  qm::Application.CreateForm(form_);
  EXPECT_EQ(qm::Application.MainForm(), form_) << "another main window is still open";
  form_->Show();
  EXPECT_TRUE(form_->WaitUntilLaidOut(std::chrono::seconds(5)))
      << "the main window was not shown and laid out";
  Pump();
}

ShownForm::~ShownForm() {
  qm::Application.DestroyForm(form_);
  Pump();
}

NamedFilesWindow::NamedFilesWindow(std::initializer_list<const char*> names) {
  for (const char* n : names) WriteFile(dir / n, n);
  form->DirectoryEdit1->SetDirectory(dir.path());
}

}  // namespace qmtest
