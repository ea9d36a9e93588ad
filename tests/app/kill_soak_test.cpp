// SPDX-License-Identifier: MIT
// Killed while it works: the program is started on a folder of a few
// hundred files, made to rename them, and killed with SIGKILL at a random
// moment of the command, on a local disk, on a mount where each move is a
// link and an unlink, and on an exFAT volume where a case-only move goes
// through a temporary name. The next start must find every file under
// exactly one visible name within 2 s of its window showing, and Ctrl+Z
// there must give every file the name it had before the command killed
// (after an Undo or a Redo killed, Ctrl+Z or Ctrl+Shift+Z goes on through
// the history as in the session that was killed).
//
// QM_KILL_SEED picks the random sequence (the default comes from the clock
// and is printed); QM_KILL_STEPS sets the number of kills. The tally at the
// end counts the kills by mount and by command, and the kills that left
// files in between for the next start to put right.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/journal.h"
#include "core/transforms.h"
#include "program.h"
#include "slow_fs.h"
#include "volumes.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qmtest::Program;
using qmtest::ReadFile;
using qmtest::SlowFs;
using qmtest::TempDir;

constexpr int kDefaultSteps = 10;  // in `make test`; `make soak` runs more
constexpr int kFiles = 300;

// The centres of the buttons in the window at 96 pixels per inch.
constexpr int kButtonX = 400 + 68;
constexpr int kFindReplaceY = 168 + 16, kLowerY = 208 + 16, kSelectAllY = 368 + 16, kUpperY = 408 + 16;

// --- The folder ------------------------------------------------------------------

// A file's content is the name it was made with, so that each file is
// known by its content whatever its name now.
std::string OriginalName(int i) {
  static const char* const kWords[] = {"Sky", "Lake", "Road", "Tree", "Stone", "River"};
  char name[64];
  std::snprintf(name, sizeof name, "Photo-%04d-%s.jpg", i, kWords[i % 6]);
  return name;
}

struct Entry {
  std::string name, content;
  nlink_t links = 1;
};

std::vector<Entry> Entries(const std::string& folder) {
  std::vector<Entry> entries;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    entries.push_back({e.path().filename(), ReadFile(e.path()), st.st_nlink});
  }
  return entries;
}

// Content (the original name) -> name now.
using Names = std::map<std::string, std::string>;

Names NamesOf(const std::vector<Entry>& entries) {
  Names names;
  for (const Entry& e : entries) names[e.content] = e.name;
  return names;
}

Names OriginalNames() {
  Names names;
  for (int i = 0; i < kFiles; ++i) names[OriginalName(i)] = OriginalName(i);
  return names;
}

bool Hidden(const Entry& e) { return e.name.starts_with("."); }

// The files in between: under a hidden name, or under two names.
int InBetween(const std::vector<Entry>& entries) {
  int hidden = 0;
  std::map<std::string, bool> linked;
  for (const Entry& e : entries) {
    hidden += Hidden(e) ? 1 : 0;
    if (e.links > 1) linked[e.content] = true;
  }
  return hidden + static_cast<int>(linked.size());
}

// What is wrong with the folder for every file to be under exactly one
// visible name; empty when nothing is.
std::string OneNameEach(const std::vector<Entry>& entries) {
  std::map<std::string, int> seen;
  std::string wrong;
  for (const Entry& e : entries) {
    ++seen[e.content];
    if (Hidden(e)) wrong += e.name + " is hidden; ";
    if (e.links != 1) wrong += e.name + " has " + std::to_string(e.links) + " links; ";
  }
  for (const auto& [content, name] : OriginalNames()) {
    const int n = seen.contains(content) ? seen[content] : 0;
    if (n != 1) wrong += content + " is under " + std::to_string(n) + " names; ";
  }
  if (seen.size() != static_cast<std::size_t>(kFiles)) wrong += "a file not made by the test; ";
  return wrong;
}

// --- Mounts --------------------------------------------------------------------

enum class Mount { Local, LinkAndUnlink, Exfat };
const char* NameOf(Mount m) {
  return m == Mount::Local ? "local" : m == Mount::LinkAndUnlink ? "refuse_noreplace" : "exfat";
}

// The mounts of the run, each made once; a step's folder is a fresh one in
// one of them. exFAT is the volume as exfat-fuse serves it, with no slow
// mount over it: its case-only moves are slow enough to be cut.
struct Mounts {
  TempDir local;
  std::unique_ptr<SlowFs> linkAndUnlink;
  std::unique_ptr<qmtest::Volume> exfat;
  std::vector<Mount> available{Mount::Local};

  Mounts() {
    if (Renew(Mount::LinkAndUnlink))
      available.push_back(Mount::LinkAndUnlink);
    else
      std::printf("kill soak: no refuse_noreplace mount (%s)\n", linkAndUnlink->why().c_str());
    exfat = std::make_unique<qmtest::Volume>(qmtest::VolumeKind::Exfat);
    if (exfat->state() == qmtest::Volume::State::Mounted)
      available.push_back(Mount::Exfat);
    else
      std::printf("kill soak: no exFAT volume (%s)\n", exfat->why().c_str());
  }
  // A fresh slow mount for each step: qm-slowfs keeps a descriptor for each
  // file the kernel still knows, and the kernel goes on knowing the files
  // of a step's folder, removed through the backing, until it is unmounted.
  bool Renew(Mount m) {
    if (m != Mount::LinkAndUnlink) return true;
    linkAndUnlink.reset();
    linkAndUnlink = std::make_unique<SlowFs>(qmtest::SlowFsOptions{.refuse_noreplace = true});
    return linkAndUnlink->state() == SlowFs::State::Mounted;
  }
  SlowFs* Slow(Mount m) const { return m == Mount::LinkAndUnlink ? linkAndUnlink.get() : nullptr; }
  // Where the program is given the folder, and where the test reads it.
  std::string ProgramPath(Mount m, const std::string& name) const {
    return m == Mount::Local ? local / name : m == Mount::Exfat ? exfat->At(name) : linkAndUnlink->At(name);
  }
  std::string FilesPath(Mount m, const std::string& name) const {
    return m == Mount::Local   ? local / name
           : m == Mount::Exfat ? exfat->At(name)
                               : linkAndUnlink->BackingAt(name);
  }
};

// The delay of every request while the command killed works, and the time
// within which it is killed, about as long as the command takes.
struct MountTiming {
  unsigned delayUs;
  int killWithinMs;
};
MountTiming TimingOf(Mount m) {
  // A command of 300 moves takes about 20 ms on a local disk, 1 to 4 s by links
  // and unlinks through qm-slowfs, 0.35 s through temporary names on exFAT:
  // some kills come once it has ended.
  return m == Mount::Local           ? MountTiming{0, 40}
         : m == Mount::LinkAndUnlink ? MountTiming{200, 2500}
                                     : MountTiming{0, 450};
}

// --- Commands -------------------------------------------------------------------

enum class Command { Upper, Lower, FindReplace, Undo, Redo };
const char* NameOf(Command c) {
  static const char* const kNames[] = {"UPPER CASE", "lower case", "Find & replace", "Undo", "Redo"};
  return kNames[static_cast<int>(c)];
}

// Texts to find and their replacements: each is in some names, at most
// once, and no replacement makes a name that another file has.
struct FindText {
  const char *find, *replacement;
};
constexpr FindText kFindTexts[] = {
    {"hoto", "ic"}, {"jpg", "png"}, {"ake", "ane"}, {"iver", "ain"}, {"tone", "hell"}};

// One renaming command through the window, as a user gives it.
struct Renaming {
  Command command;
  FindText text{};

  Names After(const Names& before) const {
    Names after;
    for (const auto& [content, name] : before) {
      after[content] = command == Command::Upper   ? qm::UpperCaseAscii(name)
                       : command == Command::Lower ? qm::LowerCaseAscii(name)
                                                   : qm::FindReplace(name, text.find, text.replacement);
    }
    return after;
  }
};

// Selects every file and gives the command; returns once its last input
// is sent.
void Give(Program& program, const Renaming& r) {
  program.ClickAt(kButtonX, kSelectAllY);
  if (r.command == Command::Upper) return program.ClickAt(kButtonX, kUpperY);
  if (r.command == Command::Lower) return program.ClickAt(kButtonX, kLowerY);
  program.ClickAt(kButtonX, kFindReplaceY);
  for (const auto& [caption, text] :
       {std::pair{"Find", r.text.find}, std::pair{"Replace", r.text.replacement}}) {
    ASSERT_NE(program.WaitForDialog(caption), 0u) << "no " << caption << " prompt";
    program.Type(text);
    program.PressKey(XK_Return);
  }
}

void PressUndo(Program& program, bool redo) {
  program.Focus();
  if (redo)
    program.PressKey(XK_z, {XK_Control_L, XK_Shift_L});
  else
    program.PressKey(XK_z, {XK_Control_L});
}

// Waits up to `limit` for the folder to hold exactly `names`.
bool WaitForNames(const std::string& folder, const Names& names, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  do {
    const std::vector<Entry> entries = Entries(folder);
    if (OneNameEach(entries).empty() && NamesOf(entries) == names) return true;
    std::this_thread::sleep_for(10ms);
  } while (Clock::now() < until);
  return false;
}

// --- What a failure shows -------------------------------------------------------

std::string Listing(const std::vector<Entry>& entries, const Names& expected) {
  std::string out;
  for (const Entry& e : entries) {
    const auto want = expected.find(e.content);
    if (want != expected.end() && want->second == e.name && e.links == 1) continue;
    out += "  " + e.name + " (" + e.content +
           (e.links != 1 ? ", " + std::to_string(e.links) + " links" : "") +
           (want != expected.end() ? ", expected " + want->second : "") + ")\n";
  }
  return out.empty() ? "  every file as expected\n" : out;
}

const char* FateName(qm::MoveFate f) {
  static const char* const kFates[] = {"unknown", "renamed", "passed", "not made"};
  return kFates[static_cast<int>(f)];
}

std::vector<qm::JournaledCommand> JournalNow() {
  return qm::journal_format::Parse(
      ReadFile(std::string(std::getenv("HOME")) + "/.local/state/quillmark/journal"));
}

// Whether the journal holds every command of `folder` as ended.
bool EveryCommandEnded(const std::string& folder) {
  for (const qm::JournaledCommand& c : JournalNow()) {
    if (c.folder == folder && !c.ended) return false;
  }
  return true;
}

// The journal's commands of `folder`, every move with its fate.
std::string JournalOf(const std::string& folder) {
  std::string out;
  static const char* const kKinds[] = {"", "command", "undo", "redo"};
  for (const qm::JournaledCommand& c : JournalNow()) {
    if (c.folder != folder) continue;
    out += std::string("  ") + kKinds[static_cast<int>(c.kind)] + " " + std::to_string(c.id) + ", token " +
           c.token + ", " + std::to_string(c.moves.Size()) + " of " + std::to_string(c.planned) + " moves" +
           (c.ended ? ", ended\n" : ", not ended\n");
    for (std::size_t i = 0; i < c.moves.Size(); ++i) {
      out += "    " + std::to_string(i) + " " + std::string(c.moves.From(i)) + " -> " +
             std::string(c.moves.To(i)) + ": " + FateName(c.fates[i]) + "\n";
    }
  }
  return out.empty() ? "  nothing of this folder\n" : out;
}

// --- One step ---------------------------------------------------------------------

struct Step {
  Mount mount;
  Command command;
  Renaming renaming;  // the command killed, or the one an Undo or Redo works on
  int killAfterMs;    // after the command's last input
  bool redoAfter;     // the key pressed at the restart: Ctrl+Shift+Z, else Ctrl+Z

  std::string What() const {
    std::string what = std::string(NameOf(mount)) + ", " + NameOf(command);
    if (command == Command::Undo || command == Command::Redo)
      what += std::string(" of ") + NameOf(renaming.command);
    if (renaming.command == Command::FindReplace)
      what += std::string(" (") + renaming.text.find + " -> " + renaming.text.replacement + ")";
    return what + ", killed after " + std::to_string(killAfterMs) + " ms, then " +
           (redoAfter ? "Ctrl+Shift+Z" : "Ctrl+Z");
  }
};

Step Draw(std::mt19937& random, const std::vector<Mount>& mounts) {
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  Step s{};
  s.mount = mounts[pick(static_cast<int>(mounts.size()))];
  s.command = static_cast<Command>(pick(5));
  s.renaming.command =
      s.command == Command::Undo || s.command == Command::Redo ? static_cast<Command>(pick(3)) : s.command;
  s.renaming.text = kFindTexts[pick(static_cast<int>(std::size(kFindTexts)))];
  s.killAfterMs = pick(TimingOf(s.mount).killWithinMs + 1);
  // After an Undo or a Redo cut off, either key takes the history on.
  s.redoAfter = s.command != Command::Upper && s.command != Command::Lower &&
                s.command != Command::FindReplace && pick(2) == 1;
  return s;
}

// What the run counts.
struct Tally {
  std::map<std::string, int> byMount, byCommand, leftInBetweenByMount;
  int kills = 0, leftInBetween = 0, filesInBetween = 0, putRight = 0, failures = 0;
};

// The number in the first start's line "quillmark: put right N file(s) ...".
int PutRightIn(const std::string& stderrText) {
  const std::size_t at = stderrText.find("quillmark: put right ");
  return at == std::string::npos ? 0 : std::atoi(stderrText.c_str() + at + 21);
}

class KillStep {
 public:
  KillStep(const Mounts& mounts, const Step& step, const std::string& name, const std::string& workDir)
      : mounts_(mounts),
        step_(step),
        program_(mounts.ProgramPath(step.mount, name)),
        files_(mounts.FilesPath(step.mount, name)),
        workDir_(workDir) {}

  // Makes the folder, starts the program on it and gives the commands
  // before the one killed.
  void Prepare() {
    std::filesystem::create_directory(files_);
    for (const auto& [content, name] : OriginalNames()) qmtest::WriteFile(files_ + "/" + name, content);
    SetDelay(0);
    first_ = std::make_unique<Program>(workDir_, std::vector<std::string>{}, false, std::vector{program_});
    EXPECT_NE(first_->WaitForWindow(), 0u) << first_->Stderr();
    const Names original = OriginalNames();
    if (step_.command != Command::Undo && step_.command != Command::Redo) return;
    Give(*first_, step_.renaming);
    EXPECT_TRUE(WaitForNames(files_, step_.renaming.After(original), 20s))
        << "the command before did not end";
    if (step_.command == Command::Undo) return;
    PressUndo(*first_, false);
    EXPECT_TRUE(WaitForNames(files_, original, 20s)) << "the Undo before the Redo did not end";
  }

  // Gives the command at the mount's delay and kills the program; what the
  // folder holds then.
  std::vector<Entry> RunAndKill() {
    SetDelay(TimingOf(step_.mount).delayUs);
    if (step_.command == Command::Undo || step_.command == Command::Redo)
      PressUndo(*first_, step_.command == Command::Redo);
    else
      Give(*first_, step_.renaming);
    std::this_thread::sleep_for(std::chrono::milliseconds(step_.killAfterMs));
    kill(first_->Pid(), SIGKILL);
    EXPECT_TRUE(first_->WaitForExit(20).has_value()) << "the killed program did not end";
    first_.reset();
    SetDelay(0);
    return Entries(files_);
  }

  // Starts the program again: every file under one visible name, and the
  // command killed recorded as ended, within 2 s of the window showing;
  // then the key's Undo or Redo gives `expected`.
  void RestartAndTakeBack(const Names& expected, int& putRight) {
    AwaitOldWindowGone();
    Program again(workDir_, {}, false, {program_});
    // A machine busy with other work may take its time over the start.
    ASSERT_NE(again.WaitForWindow(30), 0u) << again.Stderr();
    const auto shown = Clock::now();
    const auto check = [&] {
      return OneNameEach(Entries(files_)) +
             (EveryCommandEnded(Canonical()) ? "" : "the journal holds a command of the folder not ended");
    };
    std::string wrong = check();
    while (!wrong.empty() && Clock::now() - shown < 2s) {
      std::this_thread::sleep_for(10ms);
      wrong = check();
    }
    putRight = PutRightIn(again.Stderr());
    ASSERT_EQ(wrong, "") << "after the restart: " << again.Stderr();
    PressUndo(again, step_.redoAfter);
    EXPECT_TRUE(WaitForNames(files_, expected, 20s)) << "the names did not come back";
    again.RequestClose();
    EXPECT_EQ(again.WaitForExit(20), 0) << again.Stderr();
    const std::vector<Entry> end = Entries(files_);
    EXPECT_EQ(OneNameEach(end), "");
    EXPECT_EQ(NamesOf(end), expected) << "after the restart's " << (step_.redoAfter ? "Redo" : "Undo");
  }

  std::string Report(const std::vector<Entry>& killed, const Names& expected) const {
    return "the folder when killed:\n" + Listing(killed, expected) + "the folder now:\n" +
           Listing(Entries(files_), expected) + "the journal of " + Canonical() + ":\n" +
           JournalOf(Canonical());
  }

  void Remove() const { std::filesystem::remove_all(files_); }

 private:
  void SetDelay(unsigned us) const {
    if (SlowFs* fs = mounts_.Slow(step_.mount)) {
      EXPECT_TRUE(fs->SetDelay(us));
    }
  }
  std::string Canonical() const { return std::filesystem::canonical(program_).string(); }
  // The X server destroys a killed client's windows once it sees the
  // connection gone: until then the killed window would pass for the new one.
  static void AwaitOldWindowGone() {
    Display* display = XOpenDisplay(nullptr);
    for (int i = 0; i < 500 && qmtest::FindMainWindow(display) != 0; ++i) std::this_thread::sleep_for(10ms);
    XCloseDisplay(display);
  }

  const Mounts& mounts_;
  Step step_;
  std::string program_, files_, workDir_;
  std::unique_ptr<Program> first_;
};

// One kill and its restart; false where it failed.
bool RunStep(Mounts& mounts, const Step& step, int index, Tally& tally) {
  if (!mounts.Renew(step.mount)) {
    ADD_FAILURE() << "the slow mount did not come up again: " << mounts.linkAndUnlink->why();
    return false;
  }
  KillStep run(mounts, step, "step-" + std::to_string(index), mounts.local.path());
  run.Prepare();
  if (testing::Test::HasFailure()) return false;
  const std::vector<Entry> killed = run.RunAndKill();
  // Ctrl+Z takes back the command killed, or goes on with the Undo killed;
  // Ctrl+Shift+Z goes on with the Redo killed, or makes again what the
  // Undo killed took back.
  const Names expected = step.redoAfter ? step.renaming.After(OriginalNames()) : OriginalNames();
  const int held = InBetween(killed);
  int putRight = 0;
  run.RestartAndTakeBack(expected, putRight);
  if (std::getenv("QM_KILL_VERBOSE")) {
    int original = 0;
    for (const Entry& e : killed) original += e.name == e.content ? 1 : 0;
    std::printf("  when killed: %d of %d files under their first names, %d in between; put right %d\n",
                original, kFiles, held, putRight);
    std::fflush(stdout);
  }
  ++tally.kills;
  ++tally.byMount[NameOf(step.mount)];
  ++tally.byCommand[NameOf(step.command)];
  if (held > 0) {
    ++tally.leftInBetween;
    ++tally.leftInBetweenByMount[NameOf(step.mount)];
  }
  tally.filesInBetween += held;
  tally.putRight += putRight;
  EXPECT_EQ(putRight, held) << "the start put right other files than the folder held in between";
  if (testing::Test::HasFailure()) {
    ADD_FAILURE() << "step " << index << ": " << step.What() << "\n" << run.Report(killed, expected);
    return false;
  }
  run.Remove();
  return true;
}

void PrintTally(const Tally& t) {
  std::printf(
      "kills: %d, of which %d left %d file(s) in between (put right at the restart: %d); failures: %d\n",
      t.kills, t.leftInBetween, t.filesInBetween, t.putRight, t.failures);
  for (const auto& [mount, n] : t.byMount) {
    const auto in = t.leftInBetweenByMount.find(mount);
    std::printf("  %-17s %5d kills, %d left files in between\n", mount.c_str(), n,
                in == t.leftInBetweenByMount.end() ? 0 : in->second);
  }
  for (const auto& [command, n] : t.byCommand) std::printf("  %-17s %5d kills\n", command.c_str(), n);
}

unsigned SeedFromEnvironment() {
  if (const char* s = std::getenv("QM_KILL_SEED")) return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  return static_cast<unsigned>(Clock::now().time_since_epoch().count() % 1000000007);
}

TEST(KillSoak, EveryFileUnderOneNameAfterAKillAndCtrlZGivesTheNamesBack) {
  const unsigned seed = SeedFromEnvironment();
  const char* steps = std::getenv("QM_KILL_STEPS");
  const int count = steps ? std::atoi(steps) : kDefaultSteps;
  std::printf("kill soak: QM_KILL_SEED=%u QM_KILL_STEPS=%d\n", seed, count);
  // The killed program's windows may go while they are looked at.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Mounts mounts;
  std::mt19937 random(seed);
  Tally tally;
  for (int i = 0; i < count; ++i) {
    const Step step = Draw(random, mounts.available);
    if (std::getenv("QM_KILL_VERBOSE")) std::printf("step %d: %s\n", i, step.What().c_str());
    if (!RunStep(mounts, step, i, tally)) {
      ++tally.failures;
      ADD_FAILURE() << "replay with QM_KILL_SEED=" << seed << " QM_KILL_STEPS=" << count;
      break;
    }
  }
  PrintTally(tally);
}

}  // namespace
