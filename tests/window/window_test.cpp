// SPDX-License-Identifier: MIT
// The main window on the real widgets at the display's density: geometry,
// fonts, the resize rule, About and the standard error report.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "answer_dialogs.h"
#include "core/density.h"
#include "pump.h"
#include "shown_form.h"
#include "widget_probes.h"
#include "widgets/application.h"
#include "x_input.h"

using qm::Application;
using qmtest::Allocation;
using qmtest::DialogView;
using qmtest::ExpectedPpi;
using qmtest::R;

namespace {

// The font size expected in the next test is scaled with ExpectedPpi(), so it holds only if the
// application took the same density from the display.
TEST(Window, DensityComesFromTheDisplay) { EXPECT_EQ(Application.ScreenPpi(), ExpectedPpi()); }

TEST(Window, EveryControlHasItsScaledPlaceAndFont) {
  qmtest::ShownForm form;
  GtkWidget* window = GTK_WIDGET(form.Window());
  EXPECT_EQ(window->allocation.width, R(1099));
  EXPECT_EQ(window->allocation.height, R(1203));
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  // The origin is in root window coordinates and is compared unscaled: 400 and 200 hold at every
  // density, while the window's size goes through R().
  EXPECT_EQ(x, 400);
  EXPECT_EQ(y, 200);
  EXPECT_STREQ(gtk_window_get_title(form.Window()), "Quillmark");

  const int fontSize = qm::ScaleFontSize(29, ExpectedPpi(), 192);
  const int clientWidth = R(1099);
  for (const auto& c : form->Controls()) {
    SCOPED_TRACE(std::string(c->Name()));
    const GdkRectangle r = Allocation(c->Widget());
    // A button takes the focus on its outer widget, but its text is drawn by the child inside,
    // which has a style of its own. For the other controls the font is read from the inner widget
    // that takes the focus.
    EXPECT_EQ(qmtest::FontPixelSize(c->FocusWidget() == c->Widget() ? gtk_bin_get_child(GTK_BIN(c->Widget()))
                                                                    : c->FocusWidget()),
              fontSize);
    if (c->Definition().kind == qm::ControlKind::Button) {
      // Buttons hang from the right edge. Each length is scaled on its own before the subtraction,
      // because scaling the difference (1099 - 27 - 272 = 800) in one go could round differently.
      EXPECT_EQ(r.x, clientWidth - R(27) - R(272));
      EXPECT_EQ(r.y, R(c->Definition().top));
      EXPECT_EQ(r.width, R(272));
      EXPECT_EQ(r.height, R(64));
    }
  }
  const GdkRectangle chooser = Allocation(form->DirectoryEdit1->Widget());
  EXPECT_EQ(chooser.x, R(37));
  EXPECT_EQ(chooser.y, R(26));
  EXPECT_EQ(chooser.width, clientWidth - R(37) - R(27));
  // The chooser's height has no design number to scale: it is whatever the entry asks for with its
  // current font and theme, so GTK is asked for it here.
  GtkRequisition natural{};
  gtk_widget_size_request(form->DirectoryEdit1->Entry(), &natural);
  EXPECT_EQ(chooser.height, natural.height);
  EXPECT_EQ(form->DirectoryEdit1->FolderButton()->allocation.width, R(46));

  const GdkRectangle list = Allocation(form->FileListBox1->Widget());
  EXPECT_EQ(list.x, 25);
  EXPECT_EQ(list.y, R(102));
  EXPECT_EQ(list.y + list.height, R(1203) - 25);
  // The 40 is unscaled, like the left margin of 25. With the buttons' left edge at 800 the list is
  // 760 wide and spans 25 to 785, which leaves a gap of 15 before the buttons.
  EXPECT_EQ(list.width, clientWidth - R(27) - R(272) - 40);
}

TEST(Window, ChooserFieldHasTheFocusWhenShown) {
  qmtest::ShownForm form;
  EXPECT_EQ(gtk_window_get_focus(form.Window()), form->DirectoryEdit1->Entry());
}

TEST(Window, ButtonCaptionsAndColours) {
  qmtest::ShownForm form;
  EXPECT_EQ(form->ButtonFindReplace->Caption(), "Find & replace");
  GtkWidget* del = form->ButtonDelete->Widget();
  const GdkColor bg = del->style->bg[GTK_STATE_NORMAL];
  // GdkColor has 16 bits per channel, so the OR is 0 only for pure black, and full red below is
  // 0xFFFF rather than 0xFF. The text colour is read from the button's child, which draws the
  // caption.
  EXPECT_EQ(bg.red | bg.green | bg.blue, 0);
  const GdkColor fg = gtk_bin_get_child(GTK_BIN(del))->style->fg[GTK_STATE_NORMAL];
  EXPECT_EQ(fg.red, 0xFFFF);
  EXPECT_EQ(fg.green | fg.blue, 0);
  // GTK returns a newly allocated copy of the tooltip, which the caller has to free.
  gchar* tip = gtk_widget_get_tooltip_text(form->ButtonClose->Widget());
  EXPECT_STREQ(tip, "Terminate & save directory name");
  g_free(tip);
}

// Resizes the window's client area and waits until the toolkit has laid it out.
void ResizeTo(qmtest::ShownForm& form, int width, int height) {
  // gtk_window_resize only asks for the size; the new one arrives later through the event loop.
  // Measuring straight after the call would still see the old layout. A wait that fails is
  // reported but does not stop the calling test.
  gtk_window_resize(form.Window(), width, height);
  EXPECT_TRUE(qmtest::WaitUntil([&] {
    return form->ClientWidth() == width && form->ClientHeight() == height;
  })) << "client area did not reach "
      << width << "x" << height;
  qmtest::Pump();
}

TEST(ResizeRule, WideningMovesTheColumnAndWidensTheList) {
  qmtest::ShownForm form;
  const int listWidth = form->FileListBox1->Width();
  const int buttonLeft = form->ButtonSelectAll->Left();
  const int chooserWidth = form->DirectoryEdit1->Width();
  // The sizes above are read before the resize, so the checks compare differences: 100 pixels more
  // window must give 100 more to each, with no scaling involved.
  ResizeTo(form, R(1099) + 100, R(1203));
  EXPECT_EQ(form->ButtonSelectAll->Left(), buttonLeft + 100);
  EXPECT_EQ(form->DirectoryEdit1->Width(), chooserWidth + 100);
  EXPECT_EQ(form->FileListBox1->Width(), listWidth + 100);
  // Width() is the control's own account and the allocation is what GTK gave the widget; checking
  // both shows a width that was recorded but not laid out.
  EXPECT_EQ(Allocation(form->FileListBox1->Widget()).width, listWidth + 100);
  EXPECT_EQ(Allocation(form->FileListBox1->Widget()).x, 25);
}

TEST(ResizeRule, TooNarrowAWindowHidesTheList) {
  qmtest::ShownForm form;
  // The list's width is the buttons' left edge less 40, so an edge at 30 gives -10, which has to
  // end as 0 and a hidden list.
  const int width = R(27) + R(272) + 30;  // Select all's left edge at 30
  ResizeTo(form, width, R(1203));
  EXPECT_EQ(form->ButtonSelectAll->Left(), 30);
  EXPECT_EQ(form->FileListBox1->Width(), 0);
  // The list is hidden through its child-visible flag, which keeps GTK from mapping it inside its
  // parent. Widening the window again must bring it back.
  EXPECT_FALSE(gtk_widget_get_child_visible(form->FileListBox1->Widget()));
  EXPECT_FALSE(gtk_widget_get_mapped(form->FileListBox1->Widget()));
  ResizeTo(form, R(1099), R(1203));
  EXPECT_TRUE(gtk_widget_get_mapped(form->FileListBox1->Widget()));
}

TEST(ResizeRule, HeightChangeRunsItAndTheListFollowsTheHeight) {
  qmtest::ShownForm form;
  const int ruleWidth = form->FileListBox1->Width();
  form->FileListBox1->SetWidth(5);  // a width the rule would never set
  qmtest::Pump();                   // the resize that the new width queues, and all it sets off
  EXPECT_EQ(form->FileListBox1->Width(), 5) << "the width the rule sets does not run it again";
  // The width stays at R(1099), so the height is the only change, and the rule must arrive at the
  // same list width as before the 5 was set.
  ResizeTo(form, R(1099), R(1203) - 50);
  EXPECT_EQ(form->FileListBox1->Width(), ruleWidth);
  const GdkRectangle list = Allocation(form->FileListBox1->Widget());
  EXPECT_EQ(list.y + list.height, R(1203) - 50 - 25);
}

TEST(ResizeRule, MoveDoesNotRunIt) {
  qmtest::ShownForm form;
  // The 5 serves as a marker: a run of the resize rule would replace it, so finding it at the end
  // shows that the move did not run the rule.
  form->FileListBox1->SetWidth(5);
  qmtest::Pump();
  gtk_window_move(form.Window(), 450, 260);
  EXPECT_TRUE(qmtest::WaitUntil([&] {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(form.Window())), &x, &y);
    return x == 450 && y == 260;
  }));
  // gdk_window_get_origin asks the X server, so the position can match before the program has
  // handled the event for the move. Without this pump the check below could pass too early.
  qmtest::Pump();
  EXPECT_EQ(form->FileListBox1->Width(), 5);
}

TEST(About, ShowsThreeLiteralLinesWithAnEmptyTitle) {
  qmtest::ShownForm form;
  const DialogView about =
      qmtest::AnswerNextDialog([&] { form->ButtonAbout->Click(); },
                               [](const DialogView& d) { qmtest::PressKeyInDialog(d, XK_Return); });
  EXPECT_EQ(about.title, "");
  EXPECT_EQ(about.messageType, GTK_MESSAGE_INFO);
  EXPECT_FALSE(about.textIsMarkup);
  EXPECT_EQ(about.buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(about.defaultButton, "OK");
  EXPECT_EQ(about.position, GTK_WIN_POS_CENTER);
  EXPECT_TRUE(about.modal);
  const std::string& t = about.text;
  // Two line breaks make three lines. The text includes the GTK version, so only its "GTK 2." part
  // is compared and the rest may vary.
  ASSERT_EQ(std::count(t.begin(), t.end(), '\n'), 2) << t;
  EXPECT_NE(t.find(", 4 April 2021.\n"), std::string::npos) << t;
  EXPECT_NE(t.find("GTK 2."), std::string::npos) << t;
  EXPECT_TRUE(t.ends_with("\nClose button saves directory name")) << t;
}

TEST(About, EscapeAndTheCloseButtonCloseIt) {
  qmtest::ShownForm form;
  qmtest::AnswerNextDialog([&] { form->ButtonAbout->Click(); },
                           [](const DialogView& d) { qmtest::PressKeyInDialog(d, XK_Escape); });
  qmtest::AnswerNextDialog([&] { form->ButtonAbout->Click(); },
                           [](const DialogView& d) { qmtest::CloseDialog(d); });
}

// Rename with no current entry is an error that reaches the report.
DialogView ReportFromRename(qmtest::ShownForm& form, const std::function<void(const DialogView&)>& answer) {
  return qmtest::AnswerNextDialog([&] { form->ButtonRename->Click(); }, answer);
}

TEST(ErrorReport, ShowsTheMessageAndGoesOnAfterOkEnterEscapeOrClose) {
  qmtest::ShownForm form;
  // Each lambda has a type of its own; std::function lets the four ways of closing the report
  // share one array and one loop.
  const std::function<void(const DialogView&)> answers[] = {
      [](const DialogView& d) { qmtest::ClickDialogButton(d, "OK"); },
      [](const DialogView& d) { qmtest::PressKeyInDialog(d, XK_Return); },
      [](const DialogView& d) { qmtest::PressKeyInDialog(d, XK_Escape); },
      [](const DialogView& d) { qmtest::CloseDialog(d); },
  };
  // One form serves all four rounds, so each later round also shows that the window still worked
  // after the report before it.
  for (const auto& answer : answers) {
    const DialogView report = ReportFromRename(form, answer);
    EXPECT_EQ(report.title, "gui_tests");
    EXPECT_EQ(report.messageType, GTK_MESSAGE_ERROR);
    EXPECT_EQ(report.text,
              "List index (-1) out of bounds.\n\nPress OK to ignore and risk data corruption.\n"
              "Press Abort to kill the program.");
    EXPECT_EQ(report.buttons, (std::vector<std::string>{"Abort", "OK"}));
    EXPECT_EQ(report.defaultButton, "OK");
    EXPECT_EQ(report.position, GTK_WIN_POS_CENTER);
    EXPECT_TRUE(report.modal);
    EXPECT_EQ(Application.ErrorReportDialog(), nullptr) << "the report is closed";
  }
  // The program goes on: the window still answers.
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(form.Window())));
}

TEST(ErrorReportDeathTest, AbortEndsTheProcessWithStatusZero) {
  // The block runs in a child process, so ending it leaves the test program running. The form is
  // built inside the block and belongs to that child.
  EXPECT_EXIT(
      {
        qmtest::ShownForm form;
        ReportFromRename(form, [](const DialogView& d) { qmtest::ClickDialogButton(d, "Abort"); });
        std::exit(3);  // not reached when Abort ends the process
      },
      testing::ExitedWithCode(0), "");
}

TEST(ErrorReportDeathTest, ErrorWhileTheReportShowsEndsWithStatusZero) {
  // The callback presses no button: the second error, raised while the first report is still open,
  // has to end the process by itself. Reaching exit(3) would fail the expected status of 0.
  EXPECT_EXIT(
      {
        qmtest::ShownForm form;
        ReportFromRename(
            form, [&](const DialogView&) { qm::Dispatch([] { throw std::runtime_error("second"); }); });
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

TEST(Keyboard, TabWalksTheControlsInTheirOrder) {
  qmtest::ShownForm form;
  qmtest::FocusWindow(GTK_WIDGET(form.Window()));
  GtkWidget* expected[] = {
      form->DirectoryEdit1->Entry(),     form->DirectoryEdit1->FolderButton(),
      form->FileListBox1->FocusWidget(), form->ButtonSelectAll->Widget(),
      form->ButtonRename->Widget(),      form->ButtonFindReplace->Widget(),
      form->ButtonLowerCase->Widget(),   form->ButtonUpperCase1->Widget(),
      form->ButtonAbout->Widget(),       form->ButtonClose->Widget(),
      form->ButtonDelete->Widget(),      form->ButtonRefresh->Widget(),
      form->ButtonOpen->Widget(),
  };
  // The walk is counted from the entry, so a wrong start would make every later comparison
  // meaningless; hence ASSERT here and EXPECT in the loop.
  ASSERT_EQ(gtk_window_get_focus(form.Window()), expected[0]);
  for (std::size_t i = 1; i < std::size(expected); ++i) {
    qmtest::PressKey(XK_Tab);
    EXPECT_EQ(gtk_window_get_focus(form.Window()), expected[i]) << "after " << i << " Tab presses";
  }
  // With 13 widgets, 12 presses reach ButtonOpen and this thirteenth one wraps to the entry.
  qmtest::PressKey(XK_Tab);
  EXPECT_EQ(gtk_window_get_focus(form.Window()), expected[0]) << "and round again";
}

TEST(Keyboard, SpaceAndEnterPressTheFocusedButton) {
  qmtest::ShownForm form;
  for (unsigned key : {XK_space, XK_Return}) {
    SCOPED_TRACE(key);
    // No window manager gives the focus back when a dialog closes.
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    // Two kinds of focus are needed: FocusWindow directs the keys to the window, and this call
    // picks the button within it that receives them.
    gtk_widget_grab_focus(form->ButtonAbout->Widget());
    qmtest::AnswerNextDialog([&] { qmtest::PressKey(key); },
                             [](const DialogView& d) { qmtest::PressKeyInDialog(d, XK_Return); });
  }
}

}  // namespace

namespace {

TEST(Window, ShowsTheApplicationIconInEverySize) {
  qmtest::ShownForm form;
  // This is the program-wide default list, not one set on the form. The caller owns the list but
  // not the pixbufs in it, so g_list_free alone is right and unreferencing the icons would be
  // wrong.
  GList* icons = gtk_window_get_default_icon_list();
  std::vector<int> sizes;
  for (GList* l = icons; l; l = l->next) sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(l->data)));
  g_list_free(icons);
  // The order counts as well as the sizes: the largest icon comes first.
  EXPECT_EQ(sizes, (std::vector<int>{256, 128, 64, 48, 32, 16}));
}

}  // namespace
