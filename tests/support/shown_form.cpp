#include "shown_form.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pump.h"
#include "widgets/application.h"

namespace qmtest {

ShownForm::ShownForm() {
  qm::Application.CreateForm(form_);
  EXPECT_EQ(qm::Application.MainForm(), form_) << "another main window is still open";
  form_->Show();
  TForm1* f = form_;
  const bool shown = WaitUntil([f] {
    return gtk_widget_get_mapped(GTK_WIDGET(f->Window())) &&
           f->FileListBox1->Width() == std::max(0, f->ButtonSelectAll->Left() - 40);
  });
  EXPECT_TRUE(shown) << "the main window was not shown and laid out";
}

ShownForm::~ShownForm() {
  qm::Application.DestroyForm(form_);
  Pump();
}

}  // namespace qmtest
