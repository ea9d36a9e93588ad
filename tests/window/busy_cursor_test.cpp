// SPDX-License-Identifier: MIT
// The watch cursor on the main window while a handler works on a big
// folder: read during the work, both as the toolkit holds it and as the X
// server shows it under the pointer, and gone when the handler ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "answer_dialogs.h"
#include "file_list_rows.h"
#include "pump.h"
#include "shown_form.h"
#include "temp_dir.h"
#include "x_input.h"

using qmtest::DialogView;
using qmtest::TempDir;

namespace {

constexpr int kBigCount = 100000;

// One folder of 100,000 empty files for the whole test program, made with
// plain system calls because it is made once and must be made fast.
const std::string& BigFolder() {
  static const TempDir dir;
  static const bool made = [] {
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    char name[16];
    for (int i = 0; i < kBigCount; ++i) {
      std::snprintf(name, sizeof name, "f%06d", i);
      const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) close(fd);
    }
    close(folder);
    return true;
  }();
  (void)made;
  return dir.path();
}

// What the server draws as the pointer: size, hot spot and pixels.
using CursorImage = std::tuple<int, int, int, int, std::vector<unsigned long>>;

// A connection of the test's own: it sees only what the program has
// really sent to the server.
class ServerView {
 public:
  ServerView() : display_(XOpenDisplay(gdk_display_get_name(gdk_display_get_default()))) {
    int event = 0, error = 0;
    usable_ = display_ && XFixesQueryExtension(display_, &event, &error);
  }
  ~ServerView() {
    if (display_) XCloseDisplay(display_);
  }
  bool Usable() const { return usable_; }

  // Puts the pointer on the centre of a widget, as a user's hand would.
  void PointAt(GtkWidget* widget) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    if (!gtk_widget_get_has_window(widget)) {
      x += widget->allocation.x;
      y += widget->allocation.y;
    }
    XTestFakeMotionEvent(display_, -1, x + widget->allocation.width / 2, y + widget->allocation.height / 2,
                         CurrentTime);
    XSync(display_, False);
  }

  CursorImage Image() {
    XSync(display_, False);
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (!image) return {};
    CursorImage result{
        image->width, image->height, image->xhot, image->yhot,
        std::vector<unsigned long>(image->pixels, image->pixels + image->width * image->height)};
    XFree(image);
    return result;
  }

 private:
  Display* display_;
  bool usable_ = false;
};

bool ShowsWatch(GtkWindow* window) {
  GdkCursor* cursor = gdk_window_get_cursor(gtk_widget_get_window(GTK_WIDGET(window)));
  return cursor && gdk_cursor_get_cursor_type(cursor) == GDK_WATCH;
}

// Samples the cursor each time a signal of the list fires during the work:
// the toolkit's cursor every time, the server's image the first time.
struct Probe {
  GtkWindow* window = nullptr;
  ServerView* server = nullptr;
  int calls = 0;
  int watched = 0;
  CursorImage firstImage;
  std::function<void()> onFirst;  // runs after the first sample
  bool watchAfterOnFirst = false;

  void Sample() {
    ++calls;
    if (ShowsWatch(window)) ++watched;
    if (calls > 1) return;
    firstImage = server->Image();
    if (!onFirst) return;
    onFirst();
    watchAfterOnFirst = ShowsWatch(window);
  }
  static void OnRowChanged(GtkTreeModel*, GtkTreePath*, GtkTreeIter*, Probe* p) { p->Sample(); }
  static void OnNotify(GObject*, GParamSpec*, Probe* p) { p->Sample(); }
};

class BusyCursor : public testing::Test {
 protected:
  void SetUp() override { Show(BigFolder(), kBigCount); }
  void Show(const std::string& folder, int count) {
    ASSERT_TRUE(server.Usable()) << "no XFixes on the display";
    form->DirectoryEdit1->SetDirectory(folder);
    ASSERT_EQ(form->FileListBox1->Items.Count(), count);
    probe.window = form.Window();
    probe.server = &server;
  }
  // The cursor that the server shows with the pointer on `widget` while
  // nothing works.
  CursorImage IdleImageAt(GtkWidget* widget) {
    server.PointAt(widget);
    qmtest::Pump();
    return server.Image();
  }
  void ExpectIdle(const CursorImage& idle) {
    EXPECT_FALSE(ShowsWatch(form.Window()));
    EXPECT_EQ(server.Image(), idle) << "the server still shows the busy cursor";
  }

  ServerView server;
  qmtest::ShownForm form;
  Probe probe;
};

TEST_F(BusyCursor, ShowsDuringUpperCaseOverAHundredThousandSelectedFiles) {
  GtkWidget* button = form->ButtonUpperCase1->Widget();
  form->ButtonSelectAll->Click();
  const CursorImage idle = IdleImageAt(button);
  // Another test may have upper-cased some of the shared folder already:
  // the undo takes back what this click renamed.
  int lowerCase = 0;
  for (int i = 0; i < kBigCount; ++i) lowerCase += form->FileListBox1->Items[i][0] == 'f';
  GtkTreeModel* model = gtk_tree_view_get_model(form->FileListBox1->TreeView());
  const gulong id = g_signal_connect(model, "row-changed", G_CALLBACK(Probe::OnRowChanged), &probe);
  qmtest::Click(button);
  g_signal_handler_disconnect(model, id);

  EXPECT_EQ(probe.calls, kBigCount) << "every entry replaced in place";
  EXPECT_EQ(probe.watched, probe.calls) << "the toolkit's cursor is the watch throughout";
  EXPECT_NE(probe.firstImage, idle) << "the watch had not reached the server when the work started";
  EXPECT_EQ(form->FileListBox1->Items[kBigCount - 1], "F099999");
  ExpectIdle(idle);

  // Ctrl+Z takes the 100,000 renames back under the watch as well.
  probe = Probe{};
  probe.window = form.Window();
  probe.server = &server;
  qmtest::FocusWindow(GTK_WIDGET(form.Window()));
  server.PointAt(button);
  const gulong undoId = g_signal_connect(model, "row-changed", G_CALLBACK(Probe::OnRowChanged), &probe);
  qmtest::PressKeys(XK_z, {XK_Control_L});
  g_signal_handler_disconnect(model, undoId);
  EXPECT_GT(lowerCase, kBigCount / 2);
  EXPECT_EQ(probe.calls, lowerCase);
  EXPECT_EQ(probe.watched, probe.calls);
  EXPECT_NE(probe.firstImage, idle);
  EXPECT_EQ(form->FileListBox1->Items[kBigCount - 1], "f099999");
  EXPECT_TRUE(qmtest::Exists(BigFolder() + "/f099999"));
  ExpectIdle(idle);
}

TEST_F(BusyCursor, ShowsDuringAFillOfThatFolder) {
  GtkWidget* button = form->ButtonRefresh->Widget();
  const CursorImage idle = IdleImageAt(button);
  GtkTreeView* view = form->FileListBox1->TreeView();
  const gulong id = g_signal_connect(view, "notify::model", G_CALLBACK(Probe::OnNotify), &probe);
  qmtest::Click(button);
  g_signal_handler_disconnect(view, id);

  EXPECT_EQ(probe.calls, 2) << "the fill lets go of the model and takes it back";
  EXPECT_EQ(probe.watched, 2);
  EXPECT_NE(probe.firstImage, idle);
  EXPECT_EQ(form->FileListBox1->Items.Count(), kBigCount);
  ExpectIdle(idle);
}

// The list is emptied under the selection pass by a fill, whose guard
// nests in the pass's; the pass then fails on its next entry: the report
// shows, and the cursor is gone before it does.
// On a folder of a few files: the pass plans every selected entry before
// its first rename, and a hundred thousand of them could outlast the
// progress window's delay in a slow build, which would then stand before
// the report.
class BusyCursorInAFewFiles : public BusyCursor {
 protected:
  void SetUp() override {
    for (const char* n : {"a", "b", "c"}) qmtest::Touch(few / n);
    Show(few.path(), 3);
  }
  TempDir few;
};

TEST_F(BusyCursorInAFewFiles, IsGoneWhenTheHandlerEndsInTheErrorReport) {
  GtkWidget* button = form->ButtonUpperCase1->Widget();
  form->ButtonSelectAll->Click();
  const CursorImage idle = IdleImageAt(button);
  TempDir empty;
  probe.onFirst = [&] {
    form->FileListBox1->SetDirectory(empty.path());
    form->FileListBox1->UpdateFileList();
  };
  GtkTreeModel* model = gtk_tree_view_get_model(form->FileListBox1->TreeView());
  const gulong id = g_signal_connect(model, "row-changed", G_CALLBACK(Probe::OnRowChanged), &probe);
  bool watchDuringReport = true;
  CursorImage imageDuringReport;
  const DialogView report = qmtest::AnswerNextDialog([&] { qmtest::Click(button); },
                                                     [&](const DialogView& d) {
                                                       watchDuringReport = ShowsWatch(form.Window());
                                                       imageDuringReport = server.Image();
                                                       qmtest::ClickDialogButton(d, "OK");
                                                     });
  g_signal_handler_disconnect(model, id);

  EXPECT_EQ(probe.watched, 1);
  EXPECT_NE(probe.firstImage, idle);
  EXPECT_TRUE(probe.watchAfterOnFirst) << "the nested fill took the cursor away";
  EXPECT_NE(report.text.find("List index (1) out of bounds."), std::string::npos) << report.text;
  EXPECT_FALSE(watchDuringReport);
  EXPECT_EQ(imageDuringReport, idle);
  ExpectIdle(idle);
}

// Rename and Delete work under the watch, but ask their question without it.
TEST(BusyCursorAfterAQuestion, RenameAndDelete) {
  TempDir dir;
  qmtest::Touch(dir / "one");
  qmtest::Touch(dir / "two");
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(dir.path());
  TFileListBox* list = form->FileListBox1;
  Probe probe;
  probe.window = form.Window();
  bool watchDuringQuestion = true;
  const auto answerWith = [&](const qmtest::Answer& answer) {
    return [&, answer](const DialogView& d) {
      watchDuringQuestion = ShowsWatch(form.Window());
      answer(d);
    };
  };
  ServerView server;
  probe.server = &server;

  qmtest::FocusWindow(GTK_WIDGET(form.Window()));
  qmtest::ClickRow(list->TreeView(), 0);
  GtkTreeModel* model = gtk_tree_view_get_model(list->TreeView());
  gulong id = g_signal_connect(model, "row-changed", G_CALLBACK(Probe::OnRowChanged), &probe);
  qmtest::AnswerNextDialog([&] { form->ButtonRename->Click(); }, answerWith(qmtest::answer::Ok("renamed")));
  g_signal_handler_disconnect(model, id);
  EXPECT_FALSE(watchDuringQuestion);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.watched, 1);
  ASSERT_TRUE(qmtest::Exists(dir / "renamed"));

  probe.calls = probe.watched = 0;
  watchDuringQuestion = true;
  list->SelectAll();
  id = g_signal_connect(list->TreeView(), "notify::model", G_CALLBACK(Probe::OnNotify), &probe);
  qmtest::AnswerNextDialog([&] { form->ButtonDelete->Click(); }, answerWith(qmtest::answer::kYes));
  g_signal_handler_disconnect(list->TreeView(), id);
  EXPECT_FALSE(watchDuringQuestion);
  EXPECT_EQ(probe.calls, 2);
  EXPECT_EQ(probe.watched, 2);
  EXPECT_FALSE(qmtest::Exists(dir / "two"));
  EXPECT_FALSE(ShowsWatch(form.Window()));
}

}  // namespace
