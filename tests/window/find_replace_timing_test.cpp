// SPDX-License-Identifier: MIT
// Find & replace's live prompts over a large selection, through the real
// prompts and real keys: five keys typed into the Find prompt and five into
// the Replace prompt, the count checked after each, while the window
// manager's pings are answered. Each keystroke's work (from the key's event
// to the first drawing of the count and the rows) is measured in the
// window's thread's own processor time, which the machine's load does not
// lengthen, and printed with its wall time.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "answer_dialogs.h"
#include "core/progress_text.h"
#include "pump.h"
#include "shown_form.h"
#include "slow_window.h"
#include "temp_dir.h"
#include "wm_ping.h"
#include "x_input.h"

namespace {

using qmtest::DialogView;
using qmtest::WmPing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qmtest::slow_window::kSanitizerSlowdown;

constexpr auto kPingLimit = 100ms * kSanitizerSlowdown;

// Names as long as a camera's or a download's, longer than a string keeps
// without an allocation of its own. Four endings, one name in four each, so that the Find keys ".text" match
// all, all, three in four, half and a quarter of the names.
const char* const kEndings[] = {".text", ".texz", ".tez", ".tz"};
const std::string kFindKeys = ".text";
const std::string kReplaceKeys = "ABCDE";

std::string NameOf(int i) {
  char name[48];
  std::snprintf(name, sizeof name, "photo-2021-04-04-n%07d%s", i, kEndings[i % 4]);
  return name;
}

// `count` empty files made straight through the kernel (a hundred thousand
// in about a second).
void MakeNames(const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) {
    const int fd = open((folder + "/" + NameOf(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
}

std::size_t Holding(int count, const std::string& text) {
  std::size_t n = 0;
  for (int i = 0; i < count; ++i) n += NameOf(i).find(text) != std::string::npos;
  return n;
}

// One keystroke's cost: from its key event to the end of the first drawing
// of `shown` after it.
struct Keystroke {
  Clock::time_point keyAt{};
  Clock::duration keyCpu{};
  double wallMs = -1, cpuMs = -1;
  std::string label, field;  // the count and the field as first drawn
};

// Watches the prompt's field for key events and `shown` for its drawing.
class KeystrokeMeter {
 public:
  KeystrokeMeter(GtkWidget* window, GtkWidget* shown, GtkWidget* label, GtkWidget* field)
      : label_(label), field_(field) {
    keyHandler_ = g_signal_connect(window, "key-press-event", G_CALLBACK(OnKey), this);
    exposeHandler_ = g_signal_connect_after(shown, "expose-event", G_CALLBACK(OnExpose), this);
    window_ = window;
    shown_ = shown;
  }
  ~KeystrokeMeter() {
    g_signal_handler_disconnect(window_, keyHandler_);
    g_signal_handler_disconnect(shown_, exposeHandler_);
  }
  KeystrokeMeter(const KeystrokeMeter&) = delete;
  KeystrokeMeter& operator=(const KeystrokeMeter&) = delete;
  std::vector<Keystroke> strokes;

 private:
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self) {
    if (event->is_modifier) return FALSE;  // the Shift of a capital
    auto* meter = static_cast<KeystrokeMeter*>(self);
    Keystroke stroke;
    stroke.keyAt = Clock::now();
    stroke.keyCpu = WmPing::ThreadCpu();
    meter->strokes.push_back(stroke);
    return FALSE;
  }
  static gboolean OnExpose(GtkWidget*, GdkEventExpose*, gpointer self) {
    auto* meter = static_cast<KeystrokeMeter*>(self);
    if (meter->strokes.empty() || meter->strokes.back().wallMs >= 0) return FALSE;
    Keystroke& k = meter->strokes.back();
    k.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - k.keyAt).count();
    k.cpuMs = std::chrono::duration<double, std::milli>(WmPing::ThreadCpu() - k.keyCpu).count();
    k.label = gtk_label_get_text(GTK_LABEL(meter->label_));
    k.field = gtk_entry_get_text(GTK_ENTRY(meter->field_));
    return FALSE;
  }
  GtkWidget* label_;
  GtkWidget* field_;
  GtkWidget* window_;
  GtkWidget* shown_;
  gulong keyHandler_, exposeHandler_;
};

std::vector<GtkWidget*> Widgets(const DialogView& d, GType type) {
  std::vector<GtkWidget*> found;
  qmtest::FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(d.window)), type, found);
  return found;
}

// The first label under the field (the prompt is the first of all).
GtkWidget* CountLabel(const DialogView& d) { return Widgets(d, GTK_TYPE_LABEL).at(1); }
std::string Text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

// The new name in the list's first row.
std::string FirstNewName(const DialogView& d) {
  const std::vector<GtkWidget*> views = Widgets(d, GTK_TYPE_TREE_VIEW);
  GtkTreeModel* model = views.empty() ? nullptr : gtk_tree_view_get_model(GTK_TREE_VIEW(views.front()));
  GtkTreeIter iter;
  if (!model || !gtk_tree_model_get_iter_first(model, &iter)) return "";
  gchar* newName = nullptr;
  gtk_tree_model_get(model, &iter, 1, &newName, -1);
  std::string text = newName ? newName : "";
  g_free(newName);
  return text;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

struct PromptRun {
  std::vector<Keystroke> strokes;
  std::vector<std::string> fieldTexts;      // the field's text as the key's work is first drawn
  std::vector<std::string> firstLabels;     // the count then
  std::vector<std::string> labels;          // the count after each key, once it is complete
  std::vector<std::string> firstNewNames;   // Replace: the list's first new name after each key
  std::chrono::milliseconds longestPing{};  // over the whole prompt
  std::string pingReport;
  int pingsAnswered = 0;
};

// Types `keys` one at a time into the prompt `d`, pinging it throughout;
// then `finish` answers it.
void TypeInto(const DialogView& d, const std::string& keys, bool replace, PromptRun& run,
              const char* finish) {
  WmPing ping(d.window);
  ASSERT_TRUE(ping.Usable());
  GtkWidget* label = CountLabel(d);
  GtkWidget* shown = replace ? Widgets(d, GTK_TYPE_TREE_VIEW).at(0) : label;
  {
    KeystrokeMeter meter(GTK_WIDGET(d.window), shown, label, Widgets(d, GTK_TYPE_ENTRY).at(0));
    ping.Start();
    qmtest::PumpFor(150ms);
    for (const char c : keys) {
      qmtest::TypeText(std::string(1, c));
      qmtest::WaitUntil([&] { return !meter.strokes.empty() && meter.strokes.back().wallMs >= 0; });
      run.fieldTexts.push_back(meter.strokes.back().field);
      run.firstLabels.push_back(meter.strokes.back().label);
      // Beyond the first slice the count fills in over later turns.
      qmtest::WaitUntil([&] { return Text(label).find("so far") == std::string::npos; }, 20s);
      run.labels.push_back(Text(label));
      if (replace) run.firstNewNames.push_back(FirstNewName(d));
      qmtest::PumpFor(60ms);  // pings in between keys too
    }
    ping.Stop();
    run.strokes = meter.strokes;
  }
  run.longestPing = ping.Longest();
  run.pingReport = ping.Report();
  run.pingsAnswered = ping.Answered();
  qmtest::ClickDialogButton(d, finish);
}

void Print(const char* prompt, int names, const PromptRun& run) {
  std::vector<double> wall, cpu;
  for (const Keystroke& k : run.strokes) {
    wall.push_back(k.wallMs);
    cpu.push_back(k.cpuMs);
  }
  std::printf("[          ] %s at %d names: keystroke to drawn, median %.1f ms wall, %.1f ms processor (",
              prompt, names, Median(wall), Median(cpu));
  for (std::size_t i = 0; i < wall.size(); ++i) std::printf("%s%.1f/%.1f", i ? " " : "", wall[i], cpu[i]);
  std::printf("); longest ping %lld ms\n", static_cast<long long>(run.longestPing.count()));
}

// The keystroke's own work, as the program's thread spent it, within a
// frame at ten thousand names and 50 ms at a hundred thousand (the medians
// of five keys, so that one key that met a page fault or a cache gone cold
// decides nothing).
double CpuLimitMs(int names) { return (names <= 10000 ? 16.0 : 50.0) * kSanitizerSlowdown; }

// The sanitizers' build looks for memory faults: its checks make the
// program many times slower, unevenly, so its times are printed, not held
// to the bounds.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kTimesCount = false;
#else
constexpr bool kTimesCount = true;
#endif

class FindReplaceTiming : public ::testing::TestWithParam<int> {};

TEST_P(FindReplaceTiming, EachKeyShowsItsCountAtOnceWhilePingsAreAnswered) {
  const int names = GetParam();
  qmtest::TempDir dir;
  MakeNames(dir.path(), names);
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(dir.path());
  ASSERT_EQ(form->FileListBox1->Items.Count(), names);
  form->ButtonSelectAll->Click();
  PromptRun find, replace;
  qmtest::AnswerDialogs(
      [&] { form->ButtonFindReplace->Click(); },
      {[&](const DialogView& d) { TypeInto(d, kFindKeys, false, find, "OK"); },
       [&](const DialogView& d) {
         // The folder's own listing is taken in first.
         qmtest::WaitUntil([&] { return Text(CountLabel(d)).find("so far") == std::string::npos; });
         TypeInto(d, kReplaceKeys, true, replace, "Cancel");
       }});
  const std::string total = qm::GroupedNumber(static_cast<std::size_t>(names));
  ASSERT_EQ(find.labels.size(), kFindKeys.size());
  for (std::size_t k = 0; k < kFindKeys.size(); ++k) {
    const std::size_t holding = Holding(names, kFindKeys.substr(0, k + 1));
    EXPECT_EQ(find.labels[k], qm::GroupedNumber(holding) + " of " + total + " selected names") << "key " << k;
  }
  ASSERT_EQ(replace.labels.size(), kReplaceKeys.size());
  const std::string changing = qm::GroupedNumber(Holding(names, kFindKeys));
  for (std::size_t k = 0; k < kReplaceKeys.size(); ++k) {
    EXPECT_EQ(replace.labels[k], changing + " of " + total + " selected names change") << "key " << k;
    EXPECT_EQ(replace.firstNewNames[k], "photo-2021-04-04-n0000000" + kReplaceKeys.substr(0, k + 1))
        << "key " << k;
  }
  for (std::size_t k = 0; k < kFindKeys.size(); ++k) {
    EXPECT_EQ(find.fieldTexts.at(k), kFindKeys.substr(0, k + 1)) << "the key shows in the field at once";
    EXPECT_EQ(replace.fieldTexts.at(k), kReplaceKeys.substr(0, k + 1))
        << "the key shows in the field at once";
    // Up to a hundred thousand names the keystroke's first frame has the
    // whole count; beyond, the count fills in later turns.
    if (names <= 100000) {
      EXPECT_EQ(find.firstLabels.at(k), find.labels.at(k)) << "key " << k;
      EXPECT_EQ(replace.firstLabels.at(k), replace.labels.at(k)) << "key " << k;
    } else {
      std::printf("[          ] key %zu first drawn with \"%s\" / \"%s\"\n", k, find.firstLabels[k].c_str(),
                  replace.firstLabels[k].c_str());
    }
  }
  Print("Find", names, find);
  Print("Replace", names, replace);
  for (const PromptRun* run : {&find, &replace}) {
    if (kTimesCount) {
      EXPECT_LT(run->longestPing, kPingLimit) << run->pingReport;
    }
    EXPECT_GE(run->pingsAnswered, 5);
    std::vector<double> cpu;
    for (const Keystroke& k : run->strokes) cpu.push_back(k.cpuMs);
    EXPECT_EQ(cpu.size(), 5u);
    if (kTimesCount && names <= 100000) {
      EXPECT_LT(Median(cpu), CpuLimitMs(names)) << (run == &find ? "Find" : "Replace");
    }
  }
}

// QM_PREVIEW_NAMES gives one more size to run by hand (a million names take
// a minute to make).
std::vector<int> Sizes() {
  std::vector<int> sizes{10000, 100000};
  if (const char* more = std::getenv("QM_PREVIEW_NAMES")) sizes.push_back(std::atoi(more));
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(Names, FindReplaceTiming, ::testing::ValuesIn(Sizes()));

}  // namespace
