// SPDX-License-Identifier: MIT
// widget-bench preview: the live preview of Find & replace's Replace prompt
// over a large selection, through the real window and real keys. Find &
// replace is clicked, the Find prompt is answered with a text in every name,
// and then one key at a time is typed at the end of the Replace prompt's
// field; each is timed from the key until the count is complete for the new
// text, the list's first row shows the new name and everything is drawn.
// Beside it: when the field first showed the key, and the longest answer to
// a window manager's ping meanwhile. The prompt is then cancelled, and the
// folder must hold the names it held.
#include "widget_bench_preview.h"

#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench_measure.h"
#include "core/progress_text.h"
#include "core/transforms.h"
#include "core/utf8.h"
#include "pump.h"
#include "toolkit_idle.h"
#include "unit1.h"
#include "widgets/gobject_ptr.h"
#include "wm_ping.h"
#include "x_input.h"

namespace qm::bench {
namespace {

using namespace std::chrono_literals;

// The text answered in the Find prompt: every work name has an extension.
const std::string kSearch = ".";
// The longest any one wait may take (a million names fill in slices).
constexpr auto kLimit = 120s;

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// --- The folder ------------------------------------------------------------------

struct PreviewWork {
  std::string folder;
  std::vector<std::string> names;  // in the order they were made
};

bool SameNames(std::vector<std::string> found, std::vector<std::string> wanted) {
  std::sort(found.begin(), found.end());
  std::sort(wanted.begin(), wanted.end());
  return found == wanted;
}

// The folder of `count` files under `root`, made as the other modes make
// theirs. No run renames a file, so a folder that holds exactly these names
// from an earlier run is used as it is: a million files take a while to
// make.
PreviewWork MakeWork(const std::string& root, std::size_t count, const WindowBenchSteps& steps) {
  PreviewWork w;
  w.folder = root + "/preview-" + std::to_string(count);
  w.names = steps.workNames(count, false);
  std::error_code error;
  if (std::filesystem::is_directory(w.folder, error) && SameNames(steps.folderNames(w.folder), w.names))
    return w;
  std::fprintf(stderr, "making %s (%zu files)...\n", w.folder.c_str(), count);
  Require(steps.emptyWorkFolder(root, "preview", count) == w.folder, "the work folder moved");
  steps.createFiles(w.folder, w.names);
  return w;
}

// --- The prompts -----------------------------------------------------------------

// Every widget of `type` under `widget` (itself included), in the tree's
// order.
void CollectWidgets(GtkWidget* widget, GType type, std::vector<GtkWidget*>& found) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next) CollectWidgets(GTK_WIDGET(l->data), type, found);
  g_list_free(children);
}

GtkWidget* NthWidget(GtkDialog* dialog, GType type, std::size_t n) {
  std::vector<GtkWidget*> found;
  CollectWidgets(gtk_dialog_get_content_area(dialog), type, found);
  Require(n < found.size(), "the prompt lacks one of its parts");
  return found[n];
}

// A prompt of Find & replace as the user sees it: its field, the count
// under it (the first label after the prompt's own) and, in the Replace
// prompt, the list of names that change.
struct Prompt {
  explicit Prompt(GtkDialog* d)
      : dialog(d),
        entry(NthWidget(d, GTK_TYPE_ENTRY, 0)),
        count(NthWidget(d, GTK_TYPE_LABEL, 1)),
        view(gtk_window_get_title(GTK_WINDOW(d)) == std::string("Replace")
                 ? NthWidget(d, GTK_TYPE_TREE_VIEW, 0)
                 : nullptr) {}
  std::string Field() const { return gtk_entry_get_text(GTK_ENTRY(entry)); }
  std::string Count() const { return gtk_label_get_text(GTK_LABEL(count)); }
  // The new name in the list's first row, as shown.
  std::string FirstNewName() const {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
    GtkTreeIter iter;
    if (!model || !gtk_tree_model_get_iter_first(model, &iter)) return "";
    gchar* newName = nullptr;
    gtk_tree_model_get(model, &iter, 1, &newName, -1);
    const GCharPtr owned(newName);
    return newName ? newName : "";
  }

  GtkDialog* dialog;
  GtkWidget* entry;
  GtkWidget* count;
  GtkWidget* view;
};

// The shown dialog of that title, or null.
GtkDialog* ShownDialog(const std::string& title) {
  GList* windows = gtk_window_list_toplevels();
  GtkDialog* shown = nullptr;
  for (GList* l = windows; l && !shown; l = l->next) {
    GtkWindow* window = GTK_WINDOW(l->data);
    const char* its = gtk_window_get_title(window);
    if (GTK_IS_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)) && its && title == its)
      shown = GTK_DIALOG(window);
  }
  g_list_free(windows);
  return shown;
}

// Answers the prompts that a click opens, one after the other, each by the
// step for its title, from a timer that their own loops run. A step that
// fails cancels its prompt and the ones after it; its error is thrown once
// the click is over, never through the toolkit's frames.
class PromptSteps {
 public:
  using Step = std::function<void(const Prompt&)>;
  explicit PromptSteps(std::vector<std::pair<std::string, Step>> steps)
      : steps_(std::move(steps)), source_(g_timeout_add(10, Tick, this)) {}
  ~PromptSteps() {
    if (source_) g_source_remove(source_);
  }
  PromptSteps(const PromptSteps&) = delete;
  PromptSteps& operator=(const PromptSteps&) = delete;

  // After the click: the first step's error, or that a prompt never came.
  void Finished() const {
    if (error_) std::rethrow_exception(error_);
    if (next_ < steps_.size())
      throw std::runtime_error("the " + steps_[next_].first + " prompt was not shown");
  }

 private:
  static gboolean Tick(gpointer self) {
    auto* s = static_cast<PromptSteps*>(self);
    GtkDialog* dialog = ShownDialog(s->steps_[s->next_].first);
    if (!dialog) return TRUE;
    if (!s->error_) {
      try {
        s->steps_[s->next_].second(Prompt(dialog));
      } catch (...) {
        s->error_ = std::current_exception();
      }
    }
    if (s->error_) gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    if (++s->next_ < s->steps_.size()) return TRUE;
    s->source_ = 0;
    return FALSE;
  }

  std::vector<std::pair<std::string, Step>> steps_;
  std::size_t next_ = 0;
  std::exception_ptr error_;
  guint source_;
};

// The answer a dialog gave while this lives, or GTK_RESPONSE_NONE.
class ResponseWatch {
 public:
  explicit ResponseWatch(GtkDialog* dialog)
      : dialog_(dialog), handler_(g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &response_)) {}
  ~ResponseWatch() { g_signal_handler_disconnect(dialog_, handler_); }
  ResponseWatch(const ResponseWatch&) = delete;
  ResponseWatch& operator=(const ResponseWatch&) = delete;
  int Response() const noexcept { return response_; }

 private:
  static void OnResponse(GtkDialog*, gint response, gpointer answer) {
    *static_cast<int*>(answer) = response;
  }
  GtkDialog* dialog_;
  int response_ = GTK_RESPONSE_NONE;
  gulong handler_;
};

// When the field is first drawn holding `text` (after its own drawing), or
// a negative time while it has not been.
class FieldShownWatch {
 public:
  FieldShownWatch(GtkWidget* entry, std::string text)
      : entry_(entry),
        text_(std::move(text)),
        handler_(g_signal_connect_after(entry, "expose-event", G_CALLBACK(OnExpose), this)) {}
  ~FieldShownWatch() { g_signal_handler_disconnect(entry_, handler_); }
  FieldShownWatch(const FieldShownWatch&) = delete;
  FieldShownWatch& operator=(const FieldShownWatch&) = delete;
  double ShownAt() const noexcept { return shownAt_; }

 private:
  static gboolean OnExpose(GtkWidget* entry, GdkEventExpose*, gpointer self) {
    auto* watch = static_cast<FieldShownWatch*>(self);
    if (watch->shownAt_ < 0 && watch->text_ == gtk_entry_get_text(GTK_ENTRY(entry)))
      watch->shownAt_ = NowSeconds();
    return FALSE;
  }
  GtkWidget* entry_;
  std::string text_;
  double shownAt_ = -1;
  gulong handler_;
};

// --- The keystrokes --------------------------------------------------------------

struct Keystroke {
  double seconds = 0;     // the key to the complete count and rows, drawn
  double keyShownMs = 0;  // the key to the field drawn with it
  double pingMs = 0;      // the longest wait of a ping meanwhile
};

// What the Replace prompt must show for each replacement text: every
// selected name changes, and the first row is the list's first entry.
struct Expected {
  std::string count;      // "N of N selected names change"
  std::string firstName;  // the list's first entry
  std::string FirstNewName(const std::string& replacement) const {
    return ToValidUtf8(FindReplace(firstName, kSearch, replacement));
  }
};

// Types `letter` at the end of the field and runs the toolkit until the
// count is complete for the new text, the first row shows its new name, and
// nothing is left to draw.
Keystroke TypeOne(const Prompt& p, char letter, const Expected& expected) {
  const std::string text = p.Field() + letter;
  const std::string firstNew = expected.FirstNewName(text);
  FieldShownWatch shown(p.entry, text);
  qmtest::WmPing ping(GTK_WINDOW(p.dialog));
  Require(ping.Usable(), "the prompt cannot be pinged");
  ping.Start();
  const double start = NowSeconds();
  qmtest::TypeText(std::string(1, letter));
  // The field's text is the preview's as soon as it changes: the count is
  // then this text's, and it is complete once it no longer says "so far".
  while (!(p.Field() == text && p.Count() == expected.count && p.FirstNewName() == firstNew)) {
    Require(NowSeconds() - start < kLimit.count(), "the preview of \"" + text + "\" stayed at " + p.Count());
    gtk_main_iteration_do(TRUE);  // the pings' timer wakes it
  }
  RunToolkitUntilIdle();
  const double end = NowSeconds();
  ping.Stop();
  Require(shown.ShownAt() >= 0, "the field was never drawn with \"" + text + "\"");
  return {end - start, (shown.ShownAt() - start) * 1000, static_cast<double>(ping.Longest().count())};
}

void AnswerFind(const Prompt& p, const std::string& total) {
  qmtest::FocusWindow(GTK_WIDGET(p.dialog));
  qmtest::TypeText(kSearch);
  const std::string all = total + " of " + total + " selected names";
  Require(qmtest::WaitUntil([&] { return p.Field() == kSearch && p.Count() == all; }, kLimit),
          "the Find prompt counted " + p.Count());
  const ResponseWatch response(p.dialog);
  qmtest::PressKey(XK_Return);
  Require(response.Response() == GTK_RESPONSE_OK, "Return did not answer the Find prompt");
}

std::vector<Keystroke> TypeIntoReplace(const Prompt& p, const Expected& expected, int runs) {
  qmtest::FocusWindow(GTK_WIDGET(p.dialog));
  // The folder's own listing is taken in first; the default text changes
  // no name.
  const std::string none = "0" + expected.count.substr(expected.count.find(" of "));
  Require(qmtest::WaitUntil([&] { return p.Count() == none; }, kLimit),
          "the Replace prompt showed " + p.Count());
  qmtest::PressKey(XK_End);  // each key then goes after the default text
  Require(p.Field() == kSearch, "the Replace prompt's field holds " + p.Field());
  std::vector<Keystroke> strokes;
  for (int run = 0; run < runs; ++run)
    strokes.push_back(TypeOne(p, static_cast<char>('a' + run % 26), expected));
  const ResponseWatch response(p.dialog);
  qmtest::Click(gtk_dialog_get_widget_for_response(p.dialog, GTK_RESPONSE_CANCEL));
  Require(response.Response() == GTK_RESPONSE_CANCEL, "Cancel did not end the Replace prompt");
  return strokes;
}

}  // namespace

int Preview(const std::string& root, std::size_t count, int runs, const WindowBenchSteps& steps) {
  const PreviewWork w = MakeWork(root, count, steps);
  TForm1& form = steps.showWindow();
  const int entries = static_cast<int>(w.names.size());
  steps.fillSeconds(form, w.folder, entries);
  steps.selectAllRows(form, entries);
  const std::string total = GroupedNumber(w.names.size());
  const Expected expected{total + " of " + total + " selected names change", form.FileListBox1->Items[0]};
  std::vector<Keystroke> strokes;
  {
    const PromptSteps prompts(
        {{"Find", [&](const Prompt& p) { AnswerFind(p, total); }},
         {"Replace", [&](const Prompt& p) { strokes = TypeIntoReplace(p, expected, runs); }}});
    form.ButtonFindReplace->Click();  // returns once both prompts are answered
    prompts.Finished();
  }
  RunToolkitUntilIdle();
  Require(SameNames(steps.folderNames(w.folder), w.names), "a file was renamed");
  std::vector<double> seconds, pings, keyShown;
  for (const Keystroke& k : strokes) {
    seconds.push_back(k.seconds);
    pings.push_back(k.pingMs);
    keyShown.push_back(k.keyShownMs);
  }
  steps.report(entries, {"seconds"}, {seconds},
               " ping_ms=" + FormatSamples(pings) + " key_shown_ms=" + FormatSamples(keyShown));
  return 0;
}

}  // namespace qm::bench
