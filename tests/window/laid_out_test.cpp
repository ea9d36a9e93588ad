// SPDX-License-Identifier: MIT
// The window's own word that it is laid out, which every readiness wait
// relies on: false until the window is shown at the size it asked for with
// the resize rule applied, and false again while a new size is on its way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "pump.h"
#include "unit1.h"
#include "widget_probes.h"
#include "widgets/application.h"

using qmtest::R;

namespace {

// The resize rule's result, and the client size, are what laid out means.
void ExpectLaidOutAt(TForm1& form, int width, int height) {
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(form.Window())));
  EXPECT_EQ(form.ClientWidth(), width);
  EXPECT_EQ(form.ClientHeight(), height);
  EXPECT_EQ(form.FileListBox1->Width(), std::max(0, form.ButtonSelectAll->Left() - 40));
}

constexpr std::chrono::seconds kWait(5);

TEST(LaidOut, HoldsOnlyOnceTheAskedSizeIsAllocatedAndTheRuleHasRun) {
  TForm1* form = nullptr;
  qm::Application.CreateForm(form);
  EXPECT_FALSE(form->LaidOut()) << "built, not shown";

  form->Show();
  ASSERT_TRUE(form->WaitUntilLaidOut(kWait));
  // No further pumping: the wait alone must leave the window settled.
  ExpectLaidOutAt(*form, R(1099), R(1203));

  // Until the toolkit has sent a new size to the server the window is still
  // laid out for the old one; from then on it is not, until the new size is
  // allocated and the rule has run for it.
  const int width = R(1099) + 90, height = R(1203) - 60;
  gtk_window_resize(form->Window(), width, height);
  bool pending = false;
  for (int turn = 0; turn < 100 && !pending; ++turn) {
    gtk_main_iteration_do(FALSE);
    pending = !form->LaidOut();
  }
  EXPECT_TRUE(pending) << "laid out while the new size was on its way";
  ASSERT_TRUE(form->WaitUntilLaidOut(kWait));
  ExpectLaidOutAt(*form, width, height);

  gtk_widget_hide(GTK_WIDGET(form->Window()));
  EXPECT_FALSE(form->LaidOut()) << "hidden";
  qm::Application.DestroyForm(form);
  qmtest::Pump();
}

}  // namespace
