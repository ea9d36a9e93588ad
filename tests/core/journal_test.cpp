// SPDX-License-Identifier: MIT
// The rename journal: its records read back exactly as they were written
// and, cut off or damaged anywhere, only as far as they are sound; the file
// as two processes share it and as it is kept to its bounds; a command's
// records as it goes; the undo history rebuilt from them; and a folder put
// right after a command was cut off.
#include "core/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "as_nobody.h"
#include "temp_dir.h"

namespace qm {
// Lives in namespace qm because gtest finds PrintTo by argument-dependent lookup; a failed
// comparison of Fates then shows names in place of raw bytes.
static void PrintTo(MoveFate fate, std::ostream* os) {
  // Indexed by the enumerator's value, so the names must stay in the enumerators' order. The mask
  // keeps the index within the four names: a value of 5 would print as the name at 1 and not read
  // past the array.
  static const char* const kNames[] = {"Unknown", "Renamed", "Passed", "NotMade"};
  *os << kNames[static_cast<int>(fate) & 3];
}
}  // namespace qm

namespace {

using namespace std::string_literals;
using qm::JournaledCommand;
using qm::JournalKind;
using qm::MoveFate;
using qmtest::TempDir;
namespace jf = qm::journal_format;
using Moves = std::vector<std::pair<std::string, std::string>>;
using Fates = std::vector<std::pair<std::uint32_t, MoveFate>>;

// Fates, short for the tables.
constexpr MoveFate U = MoveFate::Unknown, R = MoveFate::Renamed, P = MoveFate::Passed, N = MoveFate::NotMade;

// Builds the command that Parse is expected to give back. The token follows from the id, and the
// planned count from the moves, so the plan counts as complete unless a test changes `planned`
// afterwards.
JournaledCommand MakeCommand(std::uint64_t id, JournalKind kind, std::string folder, const Moves& moves,
                             std::vector<MoveFate> fates = {}, bool ended = false) {
  JournaledCommand c;
  c.id = id;
  c.kind = kind;
  c.folder = std::move(folder);
  c.token = "t" + std::to_string(id);
  c.planned = moves.size();
  for (const auto& [from, to] : moves) c.moves.Add(from, to);
  // Pads as well as trims: {R, P} given for three moves becomes R, P, U, and no fates at all means
  // that each move is unknown.
  fates.resize(moves.size(), U);
  c.fates = std::move(fates);
  c.ended = ended;
  return c;
}

// A small ended or open command of the folder /f.
JournaledCommand Small(std::uint64_t id, bool ended = true) {
  // The id goes into the names too: Small(7) renames a7 to b7, so a mix-up of two commands shows
  // in their moves and not in the id alone.
  const std::string n = std::to_string(id);
  return MakeCommand(id, JournalKind::Command, "/f", {{"a" + n, "b" + n}}, {R}, ended);
}

// The first difference between two commands, or "" where there is none.
std::string Difference(const JournaledCommand& got, const JournaledCommand& want) {
  if (got.id != want.id) return "id";
  if (got.kind != want.kind) return "kind";
  if (got.folder != want.folder) return "folder";
  if (got.token != want.token) return "token";
  if (got.planned != want.planned) return "planned";
  if (got.ended != want.ended) return got.ended ? "ended" : "not ended";
  // The sizes must agree before the loop below, which indexes both lists with the same i.
  if (got.moves.Size() != want.moves.Size())
    return std::to_string(got.moves.Size()) + " moves, not " + std::to_string(want.moves.Size());
  for (std::size_t i = 0; i < got.moves.Size(); ++i) {
    if (got.moves.From(i) != want.moves.From(i) || got.moves.To(i) != want.moves.To(i))
      return "move " + std::to_string(i);
  }
  // Walks the wanted fates, so a list that is too short is reported at its first absent move; one
  // that is too long is caught by the size check at the end.
  for (std::size_t i = 0; i < want.fates.size(); ++i) {
    if (i >= got.fates.size() || got.fates[i] != want.fates[i]) return "fate of move " + std::to_string(i);
  }
  return got.fates.size() == want.fates.size() ? "" : "more fates";
}

// Returns void because ASSERT_EQ leaves the function with a plain return. That return ends this
// helper and not the calling test, and it keeps the loop from indexing past the shorter list.
void ExpectCommands(const std::vector<JournaledCommand>& got, const std::vector<JournaledCommand>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Difference(got[i], want[i]), "") << "command " << i;
}

// Keeps the order of the commands, so comparing ids also checks the order in which the journal
// holds them.
std::vector<std::uint64_t> Ids(const std::vector<JournaledCommand>& commands) {
  std::vector<std::uint64_t> ids;
  for (const JournaledCommand& c : commands) ids.push_back(c.id);
  return ids;
}

// Writes no header: the result is meant for JournalFile::Append, or must be put behind
// jf::Header() before it is parsed.
std::string Records(const std::vector<JournaledCommand>& commands) {
  std::string out;
  for (const JournaledCommand& c : commands) jf::AppendCommand(out, c);
  return out;
}

// Where each record of a journal ends (the header first), from the length
// that starts each record: its type and payload, then four bytes of checksum.
std::vector<std::size_t> RecordEnds(std::string_view bytes) {
  // The first entry is the end of the header, so ends[k - 1] to ends[k] is the span of record k,
  // counted from 1.
  std::vector<std::size_t> ends{jf::Header().size()};
  for (std::size_t at = ends.back(); at + 4 <= bytes.size();) {
    std::uint32_t length = 0;
    // The length is little-endian. Bytes 05 00 00 00 give 5, and the record then takes 4 + 5 + 4 =
    // 13 bytes.
    for (int i = 0; i < 4; ++i) length |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    at += 4 + std::size_t{length} + 4;
    // A record whose length runs past the end is not complete and gets no entry.
    if (at > bytes.size()) break;
    ends.push_back(at);
  }
  return ends;
}

// A journal written one call of journal_format at a time, beside what it
// must read as after each call.
class Writer {
 public:
  // Marks the bare header first, so that ends()[0] goes with an empty list of commands.
  Writer() : bytes_(jf::Header()) { Mark(); }
  // Begins `c`, whose moves are those its plan records will hold.
  void Begin(const JournaledCommand& c) {
    jf::AppendBegin(bytes_, c);
    // Keeps the command with its moves, from which Plan later takes a range by index; the model
    // must not show those moves before their plan record is written.
    full_[c.id] = c;
    // After the begin record alone a reader knows the id, kind, folder, token and planned count.
    // Moves, fates and the end are stripped here and come back through Plan, Fate and End.
    JournaledCommand shell = c;
    shell.moves = qm::RenameStep();
    shell.fates.clear();
    shell.ended = false;
    model_.push_back(std::move(shell));
    Mark();
  }
  // Writes the moves from `first` up to `first + count` and marks once. A plan too large for one
  // record would therefore leave ends() with fewer entries than the bytes have records.
  void Plan(std::uint64_t id, std::size_t first, std::size_t count) {
    const qm::RenameStep& moves = full_[id].moves;
    jf::AppendPlan(bytes_, id, moves, first, count);
    JournaledCommand& c = Find(id);
    for (std::size_t k = first; k < first + count; ++k) c.moves.Add(moves.From(k), moves.To(k));
    // Moves just planned have the fate Unknown until a fates record names them; fates read earlier
    // keep their place.
    c.fates.resize(c.moves.Size(), U);
    Mark();
  }
  // The indices count within the command's whole plan and may come in any order, but each must
  // have been planned already, since the model is written at that index.
  void Fate(std::uint64_t id, const Fates& fates) {
    jf::AppendFates(bytes_, id, fates);
    for (const auto& [index, fate] : fates) Find(id).fates[index] = fate;
    Mark();
  }
  void End(std::uint64_t id) {
    jf::AppendEnd(bytes_, id);
    Find(id).ended = true;
    Mark();
  }
  const std::string& bytes() const { return bytes_; }
  const std::vector<std::size_t>& ends() const { return ends_; }
  // The commands as read up to ends()[k].
  const std::vector<std::vector<JournaledCommand>>& after() const { return after_; }

 private:
  JournaledCommand& Find(std::uint64_t id) {
    // Dereferenced without a check, so the command must have begun. The model is a vector and not
    // a map because Parse gives the commands in the order they began.
    return *std::find_if(model_.begin(), model_.end(), [&](const JournaledCommand& c) { return c.id == id; });
  }
  // Stores the length together with a full copy of the model. Both lists grow here together, so
  // one index k serves for ends() and after().
  void Mark() {
    ends_.push_back(bytes_.size());
    after_.push_back(model_);
  }
  std::string bytes_;
  std::map<std::uint64_t, JournaledCommand> full_;
  std::vector<JournaledCommand> model_;
  std::vector<std::size_t> ends_;
  std::vector<std::vector<JournaledCommand>> after_;
};

// Commands of every kind with names of any bytes, their records interleaved
// and their fates in any order; one ends early, one never, and the plan of
// the last one stops short. Every call writes one record.
Writer SmallJournal() {
  // The 13 calls below and the mark of the header give 14 entries in ends(). Several tests rely on
  // how the commands are left: 11 has three moves and no end, 44 has read one move of two.
  Writer w;
  // The `s` suffix keeps the bytes after the NUL; a plain literal would shorten that name to
  // "nul". The newlines and the bytes that are not UTF-8 check that names are stored by length and
  // unchanged.
  w.Begin(MakeCommand(11, JournalKind::Command, "/home/u/a\nb",
                      {{"plain", "new\nline"}, {"\xff\xfe-latin", "sub/dir/x"}, {"nul\0byte"s, "\xc3\xa9"}}));
  w.Begin(MakeCommand(22, JournalKind::Undo, "/x", {{"B", "b"}, {"A", "a"}}));
  w.Plan(11, 0, 2);
  w.Plan(22, 0, 2);
  w.Fate(22, {{1, R}, {0, P}});
  w.Plan(11, 2, 1);
  w.Fate(11, {{2, N}, {0, R}});
  w.End(22);
  // A command without moves is begun and ended with no plan record between the two.
  w.Begin(MakeCommand(33, JournalKind::Redo, "/", {}));
  w.End(33);
  w.Fate(11, {{1, P}});
  w.Begin(MakeCommand(44, JournalKind::Command, "/y", {{"m", "n"}, {"o", "p"}}));
  // Writes the first of two planned moves, which leaves this command not whole.
  w.Plan(44, 0, 1);
  return w;
}

// A command whose plan takes about 2.5 MiB, with a few hundred fates.
JournaledCommand LargeCommand(std::uint64_t id) {
  // Each move has about 120 bytes of names, and 20000 of them come to well over two mebibytes,
  // enough to need several plan records.
  Moves moves;
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    moves.emplace_back(std::string(55, 'o') + n, "renamed/" + std::string(50, 'n') + n);
  }
  JournaledCommand c = MakeCommand(id, JournalKind::Undo, "/big", moves);
  // A fixed seed gives the same command in every run. The 300 draws may hit an index twice, so the
  // number of known fates can be lower than 300.
  std::mt19937 random(7);
  for (int k = 0; k < 300; ++k) c.fates[random() % moves.size()] = random() % 2 ? R : P;
  return c;
}

// Leaves out the unknown fates: a record that states Unknown is refused on reading, as a case
// further down checks. The absence of a fate is what means unknown.
Fates KnownFates(const JournaledCommand& c) {
  Fates fates;
  for (std::size_t i = 0; i < c.fates.size(); ++i)
    if (c.fates[i] != U) fates.emplace_back(static_cast<std::uint32_t>(i), c.fates[i]);
  return fates;
}

// Goes from bytes to commands and back to bytes: once from interleaved records, and once from the
// compact form that AppendCommand writes for each command.
TEST(JournalFormat, ReadsBackExactlyWhatWasWritten) {
  Writer w = SmallJournal();
  // A large plan written by two calls among other records, its fates in a
  // shuffled order.
  const JournaledCommand large = LargeCommand(55);
  w.Begin(large);
  w.Plan(55, 0, 9000);
  w.Fate(44, {{0, R}});
  w.Plan(55, 9000, large.moves.Size() - 9000);
  Fates fates = KnownFates(large);
  std::shuffle(fates.begin(), fates.end(), std::mt19937(3));
  // The shuffled order must not matter, since each fate carries the index of its move.
  w.Fate(55, fates);
  w.End(11);

  std::size_t sound = 0;
  const std::vector<JournaledCommand> read = jf::Parse(w.bytes(), &sound);
  // Parse reports how many bytes from the start it accepted; the full length means that no record
  // was refused.
  EXPECT_EQ(sound, w.bytes().size());
  ExpectCommands(read, w.after().back());
  // The commands come in the order they began, 11, 22, 33, 44, 55, so index 3 is the one with half
  // a plan and index 4 the large one, whose two plan calls add up to 20000 moves.
  ASSERT_EQ(read.size(), 5u);
  EXPECT_FALSE(read[3].Whole());
  EXPECT_TRUE(read[4].Whole());

  // The whole of each command again, as compaction writes it.
  ExpectCommands(jf::Parse(std::string(jf::Header()) + Records(read)), w.after().back());

  // A plan is written in records of about a mebibyte.
  std::string plan(jf::Header());
  // One call for the whole plan has to split it by itself. About 2.5 MiB needs at least three
  // records, hence four ends with the header's.
  jf::AppendPlan(plan, 55, large.moves, 0, large.moves.Size());
  const std::vector<std::size_t> ends = RecordEnds(plan);
  EXPECT_EQ(ends.back(), plan.size());
  EXPECT_GE(ends.size(), 1u + 3u);
  for (std::size_t k = 1; k < ends.size(); ++k)
    EXPECT_LE(ends[k] - ends[k - 1], (std::size_t{1} << 20) + 1024);
}

// Tries each length from nothing to the whole journal, and stops at the first length that fails so
// as not to repeat the same failure many times.
TEST(JournalFormat, CutAnywhereReadsTheRecordsBeforeTheCut) {
  const Writer w = SmallJournal();
  const std::string& bytes = w.bytes();
  // Two independent counts of the record ends must agree. This also proves that each Writer call
  // made one record, without which after()[k] would not match a cut.
  ASSERT_EQ(RecordEnds(bytes), w.ends());
  for (std::size_t cut = 0; cut <= bytes.size() && !HasFailure(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // Starts at a value that is not expected for any cut, so a Parse that leaves it unset is
    // noticed.
    std::size_t sound = 1;
    const std::vector<JournaledCommand> read = jf::Parse(std::string_view(bytes).substr(0, cut), &sound);
    if (cut < jf::Header().size()) {
      EXPECT_EQ(sound, 0u);
      EXPECT_TRUE(read.empty());
      continue;
    }
    // upper_bound finds the first end beyond the cut, and one less is the last record fully
    // inside. With ends at 10, 30 and 50, a cut at 30 or at 49 gives index 1.
    const std::size_t k = std::upper_bound(w.ends().begin(), w.ends().end(), cut) - w.ends().begin() - 1;
    EXPECT_EQ(sound, w.ends()[k]);
    ExpectCommands(read, w.after()[k]);
  }
}

TEST(JournalFormat, PlanCutOffIsReadInPartAndNotWhole) {
  JournaledCommand full = LargeCommand(55);
  // Makes AppendCommand close the command, so that the end is the last record of the bytes.
  full.ended = true;
  std::string bytes(jf::Header());
  jf::AppendCommand(bytes, full);
  // The header, the begin, the plan's records, the fates and the end.
  const std::vector<std::size_t> ends = RecordEnds(bytes);
  // Seven ends are the header, the begin, at least three plan records, the fates and the end.
  ASSERT_GE(ends.size(), 7u);
  ASSERT_EQ(ends.back(), bytes.size());
  // Counted from the back: the end record is last, the fates come before it, and the third end
  // from the back is that of the last plan record.
  const std::size_t planEnd = ends[ends.size() - 3];
  std::vector<std::size_t> cuts(ends.begin(), ends.end());
  std::mt19937 random(11);
  for (int k = 0; k < 40; ++k) cuts.push_back(random() % bytes.size());
  // Sorted, so that from one cut to the next the number of moves read may grow but not shrink,
  // which is checked through `lastRead`.
  std::sort(cuts.begin(), cuts.end());
  std::size_t lastRead = 0, partial = 0;
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::size_t sound = 0;
    const std::vector<JournaledCommand> read = jf::Parse(std::string_view(bytes).substr(0, cut), &sound);
    EXPECT_EQ(sound, *std::prev(std::upper_bound(ends.begin(), ends.end(), cut)));
    if (sound == ends[0]) {
      EXPECT_TRUE(read.empty());
      continue;
    }
    ASSERT_EQ(read.size(), 1u);
    const JournaledCommand& c = read[0];
    EXPECT_EQ(c.planned, full.planned);
    // A command becomes whole with its last plan record; neither the fates nor the end record is
    // needed for that.
    EXPECT_EQ(c.Whole(), sound >= planEnd);
    EXPECT_EQ(c.ended, cut == bytes.size());
    EXPECT_GE(c.moves.Size(), lastRead);
    lastRead = c.moves.Size();
    // Counts the cuts that gave some moves but not the full plan. If the plan were accepted only
    // as a unit, this would stay at zero.
    if (c.moves.Size() > 0 && !c.Whole()) ++partial;
    for (std::size_t i = 0; i < c.moves.Size(); ++i) {
      ASSERT_EQ(c.moves.From(i), full.moves.From(i)) << i;
      ASSERT_EQ(c.moves.To(i), full.moves.To(i)) << i;
    }
  }
  EXPECT_GE(partial, 2u) << "the plan was not read record by record";
}

// Changes each byte of each record in turn, whether it belongs to the length, the payload or the
// checksum. Reading must stop before the damaged record even though those behind it are intact.
TEST(JournalFormat, DamagedRecordEndsTheSoundPart) {
  const Writer w = SmallJournal();
  const std::vector<std::size_t>& ends = w.ends();
  for (std::size_t k = 1; k < ends.size() && !HasFailure(); ++k) {
    for (std::size_t at = ends[k - 1]; at < ends[k]; ++at) {
      // One flip changes a single bit, the other all eight bits of the byte.
      for (const unsigned char flip : {0x01, 0xFF}) {
        SCOPED_TRACE("record " + std::to_string(k) + ", byte " + std::to_string(at));
        std::string damaged = w.bytes();
        damaged[at] = static_cast<char>(damaged[at] ^ flip);
        std::size_t sound = 0;
        const std::vector<JournaledCommand> read = jf::Parse(damaged, &sound);
        EXPECT_EQ(sound, ends[k - 1]);
        ExpectCommands(read, w.after()[k - 1]);
      }
    }
  }
}

// Without a header that matches in full, nothing may be read, even where sound records follow. The
// header by itself is a valid, empty journal.
TEST(JournalFormat, ForeignBytesReadAsNothing) {
  const std::string header(jf::Header());
  const std::string records = SmallJournal().bytes().substr(header.size());
  std::string otherVersion = header;  // the same header with the next version number
  // The version is the byte before the header's last one; the rest of the header stays as it is,
  // so the version alone must be enough to refuse it.
  otherVersion[otherVersion.size() - 2] = static_cast<char>(otherVersion[otherVersion.size() - 2] + 1);
  std::string garbage(200, '\0');
  std::mt19937 random(5);
  for (char& c : garbage) c = static_cast<char>(random());
  const struct {
    const char* name;
    std::string bytes;
    std::size_t sound;
  } kCases[] = {
      {"nothing", "", 0},
      {"the header cut short", header.substr(0, header.size() - 1), 0},
      {"another version", otherVersion + records, 0},
      {"garbage", garbage + records, 0},
      {"the header alone", header, header.size()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Not the result of any case, so Parse has to set it even when it reads nothing.
    std::size_t sound = 99;
    EXPECT_TRUE(jf::Parse(c.bytes, &sound).empty());
    EXPECT_EQ(sound, c.sound);
  }
}

// These records come from the same writing functions as good ones, so their lengths and checksums
// are right. They must be refused for what they say, judged against the commands read so far.
TEST(JournalFormat, RecordThatMakesNoSenseEndsTheSoundPart) {
  const Writer w = SmallJournal();
  // Used against command 44, which has two moves planned and move 0 read, so its next plan record
  // must start at 1. Starting at 0 repeats a move, starting at 2 skips one, and two moves from 1
  // would make three.
  qm::RenameStep three;
  for (const char* name : {"m", "o", "q"}) three.Add(name, name);
  const struct {
    const char* name;
    std::function<void(std::string&)> write;
  } kCases[] = {
      {"the end of a command never begun", [](std::string& s) { jf::AppendEnd(s, 99); }},
      {"the fates of a command never begun",
       [](std::string& s) {
         jf::AppendFates(s, 99, {{0, R}});
       }},
      {"a command begun twice", [](std::string& s) { jf::AppendBegin(s, Small(22)); }},
      {"a folder that is not absolute",
       [](std::string& s) { jf::AppendBegin(s, MakeCommand(66, JournalKind::Command, "rel", {})); }},
      {"a plan that repeats moves", [&](std::string& s) { jf::AppendPlan(s, 44, three, 0, 1); }},
      {"a plan that skips moves", [&](std::string& s) { jf::AppendPlan(s, 44, three, 2, 1); }},
      {"a plan of more moves than planned", [&](std::string& s) { jf::AppendPlan(s, 44, three, 1, 2); }},
      {"the fate of a move not planned",
       [](std::string& s) {
         // Command 11 has three moves, so the highest index that makes sense is 2.
         jf::AppendFates(s, 11, {{3, R}});
       }},
      {"the fate of a move not read",
       [](std::string& s) {
         // Move 1 of command 44 is within the planned count, but its plan record was not written,
         // so there is no move to give this fate to.
         jf::AppendFates(s, 44, {{1, R}});
       }},
      {"an unknown fate",
       [](std::string& s) {
         jf::AppendFates(s, 11, {{0, U}});
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes = w.bytes();
    c.write(bytes);
    jf::AppendEnd(bytes, 11);  // sound in itself, but after the record that is not
    std::size_t sound = 0;
    const std::vector<JournaledCommand> read = jf::Parse(bytes, &sound);
    EXPECT_EQ(sound, w.bytes().size());
    ExpectCommands(read, w.after().back());
  }
}

// --- The file -----------------------------------------------------------------

std::size_t FileSize(const std::string& path) {
  struct stat st {};
  // A file that is absent counts as 0 bytes, the same as an empty one.
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// What another process that died while it wrote would have left.
void AppendRaw(const std::string& path, const std::string& bytes) {
  // Opened without O_CREAT, so the journal must exist already. The bytes go in through a
  // descriptor of its own, without the JournalFile under test taking part.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // Masks off the file type and keeps the permission bits along with setuid, setgid and sticky. A
  // path that cannot be read gives 0, which matches none of the expected modes.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(JournalFile, OpenMakesAPrivateFolderAndFile) {
  const TempDir tmp;
  // Two levels are absent here, so Open has to make the parent folder as well.
  const std::string folder = tmp / "state/quillmark";
  qm::JournalFile file;
  // Asked not to make it, a journal that is not there is no failure.
  EXPECT_FALSE(file.Open(folder, /*create=*/false));
  EXPECT_EQ(file.Why(), "");
  EXPECT_FALSE(qmtest::Exists(tmp / "state"));
  ASSERT_TRUE(file.Open(folder)) << file.Why();
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Path(), folder + "/journal");
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(file.Path()), 0600u);
  EXPECT_EQ(qmtest::ReadFile(file.Path()), jf::Header());
  EXPECT_TRUE(file.ReadAll().empty());
  qm::JournalFile again;
  EXPECT_TRUE(again.Open(folder, /*create=*/false)) << again.Why();
}

TEST(JournalFile, TornTailIsCutOffByAppendAndByOpen) {
  std::string half;  // the first record of a command, without its checksum's last bytes
  jf::AppendBegin(half, Small(2));
  // The checksum takes the last four bytes, so one of them is left and the record is incomplete.
  half.resize(half.size() - 3);
  const struct {
    const char* name;
    // The garbage tail starts with a length of 5, which asks for 13 bytes in all, but just 11 are
    // there.
    std::string tail;
  } kTails[] = {{"half a record", half}, {"garbage", "\x05\0\0\0garbage"s}};
  for (const auto& t : kTails) {
    SCOPED_TRACE(t.name);
    const TempDir tmp;
    qm::JournalFile file;
    ASSERT_TRUE(file.Open(tmp / "j")) << file.Why();
    ASSERT_TRUE(file.Append(Records({Small(1)})));
    AppendRaw(file.Path(), t.tail);
    // The tail must go before the new record is written. If it stayed, reading would stop there
    // and command 3 behind it would be lost.
    ASSERT_TRUE(file.Append(Records({Small(3)})));
    EXPECT_EQ(Ids(file.ReadAll()), (std::vector<std::uint64_t>{1, 3}));

    // The size with no tail in it; the next Open must bring the file back to exactly this length
    // without an append to help it.
    const std::size_t sound = FileSize(file.Path());
    AppendRaw(file.Path(), t.tail);
    qm::JournalFile next;
    ASSERT_TRUE(next.Open(tmp / "j")) << next.Why();
    EXPECT_EQ(FileSize(file.Path()), sound);
    EXPECT_EQ(Ids(next.ReadAll()), (std::vector<std::uint64_t>{1, 3}));
  }
}

TEST(JournalFile, TwoProcessesShareOneJournal) {
  const TempDir tmp;
  qm::JournalFile one, two;
  ASSERT_TRUE(one.Open(tmp / "j")) << one.Why();
  ASSERT_TRUE(two.Open(tmp / "j")) << two.Why();
  std::vector<std::uint64_t> open;
  for (std::uint64_t id = 1; id <= 6; ++id) {
    // The two handles take turns, odd ids through one and even ids through the other, so each
    // append has to find the end that the other has moved. The commands stay open so that the
    // compaction below keeps them.
    ASSERT_TRUE((id % 2 ? one : two).Append(Records({Small(id, /*ended=*/false)})));
    open.push_back(id);
  }
  EXPECT_EQ(Ids(one.ReadAll()), open);
  EXPECT_EQ(Ids(two.ReadAll()), open);

  // A third process starts on a journal past its bounds and compacts it:
  // the journal is a new file from then on, and the records of both others
  // go there.
  std::vector<JournaledCommand> many;
  // One ended command more than the bound, so exactly one has to go when the third handle opens
  // the journal.
  for (std::uint64_t id = 100; id < 100 + qm::JournalFile::kCommands + 1; ++id) many.push_back(Small(id));
  ASSERT_TRUE(one.Append(Records(many)));
  struct stat before {};
  ASSERT_EQ(stat(one.Path().c_str(), &before), 0);
  qm::JournalFile third;
  ASSERT_TRUE(third.Open(tmp / "j")) << third.Why();
  struct stat after {};
  ASSERT_EQ(stat(one.Path().c_str(), &after), 0);
  // A new inode shows that the path now names another file, which is the situation the two older
  // handles must cope with.
  ASSERT_NE(before.st_ino, after.st_ino) << "the journal was not compacted";

  // Both handles were opened before the compaction. They have to follow the path to the new file,
  // or these records would end up in the one it replaced.
  ASSERT_TRUE(two.Append(Records({Small(7000)})));
  ASSERT_TRUE(one.Append(Records({Small(7001)})));
  std::vector<std::uint64_t> want = open;
  // Begins at 101 because 100 was the oldest ended command and was dropped. The six open ones
  // remain in front, and 7000 and 7001 come on top, since these appends are not expected to
  // compact.
  for (std::uint64_t id = 101; id < 100 + qm::JournalFile::kCommands + 1; ++id) want.push_back(id);
  want.push_back(7000);
  want.push_back(7001);
  // Reads the file by its path and not through a handle, so a handle still using the replaced file
  // could not hide it.
  EXPECT_EQ(Ids(jf::Parse(qmtest::ReadFile(one.Path()))), want);
  for (qm::JournalFile* file : {&one, &two, &third}) EXPECT_EQ(Ids(file->ReadAll()), want);
}

TEST(JournalFile, KeepsTheNewestCommandsAndEveryOneNotEnded) {
  const TempDir tmp;
  std::vector<JournaledCommand> commands;
  // Of these 1201 commands, 0 and 50 are not ended, and both are old enough to fall outside the
  // newest ones.
  for (std::uint64_t id = 0; id <= 1200; ++id) commands.push_back(Small(id, /*ended=*/id != 0 && id != 50));
  commands[0].fates[0] = U;
  {
    // This handle is closed at the end of the block; it is the Open after it that finds the
    // journal past its bounds and compacts it.
    qm::JournalFile file;
    ASSERT_TRUE(file.Open(tmp / "j")) << file.Why();
    ASSERT_TRUE(file.Append(Records(commands)));
  }
  qm::JournalFile file;
  ASSERT_TRUE(file.Open(tmp / "j")) << file.Why();
  EXPECT_EQ(file.Unended(), 2u);
  std::vector<JournaledCommand> want{commands[0], commands[50]};
  // The commands not ended are kept on top of the kCommands newest. This list is right as long as
  // kCommands is at most 1150; with more, command 50 would appear in it twice.
  want.insert(want.end(), commands.end() - qm::JournalFile::kCommands, commands.end());
  ExpectCommands(file.ReadAll(), want);
}

TEST(JournalFile, KeepsToItsBytes) {
  const TempDir tmp;
  // A name of one mebibyte makes each command slightly larger than that, so the limit on bytes is
  // reached with few commands.
  const std::string name(std::size_t{1} << 20, 'x');
  std::vector<JournaledCommand> commands;
  for (std::uint64_t id = 1; id <= 70; ++id)
    commands.push_back(MakeCommand(id, JournalKind::Command, "/f", {{name, "y"}}, {R}, true));
  const std::size_t each = Records({commands[0]}).size();
  {
    qm::JournalFile file;
    ASSERT_TRUE(file.Open(tmp / "j")) << file.Why();
    ASSERT_TRUE(file.Append(Records(commands)));
  }
  qm::JournalFile file;
  ASSERT_TRUE(file.Open(tmp / "j")) << file.Why();
  const std::vector<std::uint64_t> ids = Ids(file.ReadAll());
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), 70u);
  // Holds when there are no gaps: ids 60 to 70, for example, would be 70 - 60 + 1 = 11 commands.
  EXPECT_EQ(ids.back() - ids.front() + 1, ids.size()) << "the newest, one after the other";
  const std::size_t size = FileSize(file.Path());
  // Checked from both sides: the file fits the limit, and one more command of this size would not,
  // so nothing was dropped without need.
  EXPECT_LE(size, qm::JournalFile::kBytes);
  EXPECT_GT(size + each, qm::JournalFile::kBytes) << "one more would have fitted";
}

// 0 where Open fails as it should: false, with a reason, and the journal
// then neither read nor written.
int OpenFails(const std::string& folder) {
  // Gives a number because the check may be run through StatusAsNobody, which hands back a status:
  // 1 means that it opened, 2 that no reason was given, 3 that the failed journal could still be
  // used, 4 that something was thrown.
  try {
    qm::JournalFile file;
    if (file.Open(folder)) return 1;
    if (file.Why().empty()) return 2;
    if (file.IsOpen() || file.Append(Records({Small(1)})) || !file.ReadAll().empty()) return 3;
    return 0;
  } catch (...) {
    return 4;
  }
}

TEST(JournalFile, OpenFailsWhereTheJournalCannotBeKept) {
  const TempDir tmp;  // root's, 0755
  qmtest::Touch(tmp / "file");
  // The folder itself is private and writable, so the link in place of the journal is the one
  // thing that can make Open fail.
  ASSERT_EQ(mkdir((tmp / "linked").c_str(), 0700), 0);
  ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (tmp / "linked/journal").c_str()), 0);
  const struct {
    const char* name;
    std::string folder;
    bool asNobody;
  } kCases[] = {
      {"a folder that may not be written", tmp.path(), true},
      {"a folder that may not be made", tmp / "state/quillmark", true},
      {"a folder below a file", tmp / "file/quillmark", false},
      {"a journal that is a symbolic link", tmp / "linked", false},
      {"a relative folder", "state/quillmark", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The two permission cases run as another user, because root would be allowed to write there
    // and Open would succeed.
    const int status =
        c.asNobody ? qmtest::StatusAsNobody([&] { return OpenFails(c.folder); }) : OpenFails(c.folder);
    EXPECT_EQ(status, 0);
  }
  // The link's target must not have been created by following it, and a failed Open must not leave
  // part of the folder path behind.
  EXPECT_FALSE(qmtest::Exists(tmp / "elsewhere"));
  EXPECT_FALSE(qmtest::Exists(tmp / "state"));
}

// --- One command ----------------------------------------------------------------

TEST(JournalCommand, WritesItsPlanFatesAndEndAsItGoes) {
  const TempDir tmp;
  auto file = std::make_shared<qm::JournalFile>();
  ASSERT_TRUE(file->Open(tmp / "j")) << file->Why();
  const std::string folder = "/data/a folder", prefix = folder + "/";
  {
    // Planned but not begun: its destructor runs at the end of the block and must write neither a
    // plan nor an end.
    qm::CommandJournal never(file, JournalKind::Command, folder, prefix);
    never.Plan(prefix + "x", prefix + "y");
  }
  EXPECT_TRUE(file->ReadAll().empty()) << "a command never begun wrote records";

  auto journal = std::make_unique<qm::CommandJournal>(file, JournalKind::Redo, folder, prefix);
  // Both paths of a move must lie under the prefix. The first call has a foreign old name; the
  // second has a new name that starts like the folder but lacks the slash after it.
  EXPECT_FALSE(journal->Plan("/data/elsewhere/a", prefix + "a"));
  EXPECT_FALSE(journal->Plan(prefix + "a", "/data/a folder2/a"));
  Moves moves;
  for (std::uint32_t i = 0; i < 1500; ++i) {
    moves.emplace_back("n\n" + std::to_string(i), "sub/m\xff" + std::to_string(i));
    // Plan answers with the index of the move, counted from 0, so the two refused calls above used
    // up no index. Fate and Stem take this index later.
    EXPECT_EQ(journal->Plan(prefix + moves.back().first, prefix + moves.back().second), i);
  }
  ASSERT_TRUE(journal->Begin());
  // Reads the journal anew on each call, so the comparisons show what has reached the file and not
  // what the command still holds in memory.
  const auto readOne = [&] {
    const std::vector<JournaledCommand> all = file->ReadAll();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? JournaledCommand() : all[0];
  };
  JournaledCommand want = MakeCommand(0, JournalKind::Redo, folder, moves);
  // The id and the token are chosen by the command, so they are taken from the file; the other
  // members are compared with what was planned.
  want.id = readOne().id;
  want.token = readOne().token;
  EXPECT_EQ(Difference(readOne(), want), "");
  EXPECT_EQ(journal->Stem(7), qm::TemporaryStem(want.token, 7));

  // Fates, last move first: the first 512 go to the file together.
  JournaledCommand written = want;
  // n = 0 is move 1499 and n = 599 is move 900. The first 512 fates, down to move 988, are in the
  // file after the loop; the other 88 wait in memory until Flush.
  for (std::uint32_t n = 0; n < 600; ++n) {
    const std::uint32_t i = 1499 - n;
    journal->Fate(i, n % 3 ? R : P);
    want.fates[i] = n % 3 ? R : P;
    if (n < 512) written.fates[i] = want.fates[i];
  }
  EXPECT_EQ(Difference(readOne(), written), "");
  journal->Flush();
  EXPECT_EQ(Difference(readOne(), want), "");
  journal->Fate(0, N);
  EXPECT_EQ(Difference(readOne(), want), "") << "a fate went to the file before its time";
  want.fates[0] = N;
  want.ended = true;
  // Destroying the command writes the fate still waiting and then the end record; no separate call
  // ends it.
  journal.reset();
  EXPECT_EQ(Difference(readOne(), want), "");
}

// The file stays open throughout, so the bound has to be kept while commands run and not just when
// a journal is opened. Each command ends with its turn of the loop, which makes the older ones
// free to be dropped.
TEST(JournalCommand, CommandsKeepTheJournalToItsBounds) {
  const TempDir tmp;
  auto file = std::make_shared<qm::JournalFile>();
  ASSERT_TRUE(file->Open(tmp / "j")) << file->Why();
  for (std::size_t n = 0; n < qm::JournalFile::kCommands + 10; ++n) {
    qm::CommandJournal journal(file, JournalKind::Command, "/f", "/f/");
    ASSERT_TRUE(journal.Plan("/f/a", "/f/b"));
    ASSERT_TRUE(journal.Begin());
    journal.Fate(0, R);
  }
  EXPECT_EQ(file->ReadAll().size(), qm::JournalFile::kCommands);
}

// --- The history of a folder ------------------------------------------------------

const std::string kFolder = "/data/photos";

std::string PathOf(const std::string& name) { return qm::JournalPath(kFolder, name); }

// Marks the command as ended and puts it in the folder whose history is rebuilt, unless a case
// names another one.
JournaledCommand Journaled(std::uint64_t id, JournalKind kind, const Moves& moves,
                           std::vector<MoveFate> fates, const std::string& folder = kFolder) {
  return MakeCommand(id, kind, folder, moves, std::move(fates), true);
}

// The steps of a history, the one taken next first, each as it holds them.
struct Steps {
  std::vector<Moves> undo, redo;
};

// Learns the steps by taking them: the mover reports each move as made without touching a file,
// and each step is copied before it is undone or redone.
Steps StepsOf(const qm::RenameHistory& history) {
  const qm::RenameHistory::Mover allMade = [](const std::string&, const std::string&, std::uint32_t,
                                              const qm::RenameHistory::MoveDone& done) {
    done(qm::RenameOutcome::Renamed);
  };
  Steps steps;
  // Two copies, because undoing a step puts it on the redo side; with one copy the first loop
  // would add its steps to the second loop's result.
  qm::RenameHistory undo = history, redo = history;
  while (undo.CanUndo()) {
    steps.undo.emplace_back();
    EXPECT_EQ(undo.UndoSize(), undo.NextUndo().Size());
    for (std::size_t i = 0; i < undo.NextUndo().Size(); ++i)
      steps.undo.back().emplace_back(undo.NextUndo().From(i), undo.NextUndo().To(i));
    undo.Undo(allMade, [] {});
  }
  while (redo.CanRedo()) {
    steps.redo.emplace_back();
    EXPECT_EQ(redo.RedoSize(), redo.NextRedo().Size());
    for (std::size_t i = 0; i < redo.NextRedo().Size(); ++i)
      steps.redo.back().emplace_back(redo.NextRedo().From(i), redo.NextRedo().To(i));
    redo.Redo(allMade, [] {});
  }
  return steps;
}

Moves InFolder(const Moves& names) {
  Moves paths;
  for (const auto& [from, to] : names) paths.emplace_back(PathOf(from), PathOf(to));
  return paths;
}

TEST(JournalHistory, ReplaysTheCommandsOfTheFolder) {
  using K = JournalKind;
  const JournaledCommand abc = Journaled(1, K::Command, {{"a", "A"}, {"b", "B"}, {"c", "C"}}, {R, R, R});
  JournaledCommand cutOffPlan = Journaled(9, K::Command, {{"e", "f"}}, {R});
  // One move was read but two were planned, as after a cut inside the plan, so the command is not
  // whole although it is marked as ended.
  cutOffPlan.planned = 2;
  // In the first case b was passed over, so the step holds a and c. Its undo takes back both, and
  // the redo makes a but not c, which leaves a to be undone and c to be redone. The command in the
  // other folder has no effect.
  const struct {
    const char* name;
    std::vector<JournaledCommand> commands;
    std::vector<Moves> undo, redo;  // names in the folder, the next step first
  } kCases[] = {
      {"a command, its undo and a redo cut short, and a command elsewhere",
       {Journaled(1, K::Command, {{"a", "A"}, {"b", "B"}, {"c", "C"}}, {R, P, R}),
        Journaled(2, K::Command, {{"x", "y"}}, {R}, "/data/other"),
        Journaled(3, K::Undo, {{"C", "c"}, {"A", "a"}}, {R, R}),
        Journaled(4, K::Redo, {{"a", "A"}, {"c", "C"}}, {R, N})},
       {{{"a", "A"}}},
       {{{"c", "C"}}}},
      {"an undo cut off halfway",
       {abc, Journaled(2, K::Undo, {{"C", "c"}, {"B", "b"}, {"A", "a"}}, {R, U, N})},
       {{{"a", "A"}, {"b", "B"}}},
       {{{"c", "C"}}}},
      {"the next undo goes on with the rest",
       {abc, Journaled(2, K::Undo, {{"C", "c"}, {"B", "b"}, {"A", "a"}}, {R, U, N}),
        Journaled(3, K::Undo, {{"B", "b"}, {"A", "a"}}, {R, R})},
       {},
       {{{"a", "A"}, {"b", "B"}}, {{"c", "C"}}}},
      {"an undo of a step that is not the next one clears the history",
       {Journaled(1, K::Command, {{"a", "b"}}, {R}), Journaled(2, K::Command, {{"c", "d"}}, {R}),
        Journaled(3, K::Undo, {{"b", "a"}}, {R}), Journaled(4, K::Command, {{"e", "f"}}, {R})},
       {{{"e", "f"}}},
       {}},
      {"a redo with nothing to redo clears the history",
       {Journaled(1, K::Command, {{"a", "b"}}, {R}), Journaled(2, K::Redo, {{"a", "b"}}, {R})},
       {},
       {}},
      {"a command whose plan was cut off is left out",
       {Journaled(1, K::Command, {{"a", "b"}}, {R}), cutOffPlan},
       {{{"a", "b"}}},
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    qm::RenameHistory history;
    // A move of unknown fate counts as not made. With C undone, B unknown and A not made, a and b
    // stay to be undone. Undoing them later gives a second redo step, which is taken before the
    // one with c.
    qm::ReplayHistory(history, c.commands, kFolder);
    Steps want;
    for (const Moves& step : c.undo) want.undo.push_back(InFolder(step));
    for (const Moves& step : c.redo) want.redo.push_back(InFolder(step));
    const Steps got = StepsOf(history);
    EXPECT_EQ(got.undo, want.undo);
    EXPECT_EQ(got.redo, want.redo);
  }
}

// --- Recovery -----------------------------------------------------------------

using Contents = std::map<std::string, std::string>;

// Fills `folder`: a name ending in "/" is a folder, a content "=name" a
// second link of that file, any other content a file's.
void Fill(const std::string& folder, const Contents& files) {
  const auto isLink = [](const std::string& content) { return content.starts_with('='); };
  // Three passes, as the order matters: folders must exist before the files in them, and a file
  // must exist before link() can give it a second name.
  for (const auto& [name, content] : files) {
    if (name.ends_with('/')) {
      ASSERT_EQ(mkdir((folder + "/" + name).c_str(), 0755), 0) << name;
    }
  }
  for (const auto& [name, content] : files) {
    if (!name.ends_with('/') && !isLink(content)) qmtest::WriteFile(folder + "/" + name, content);
  }
  for (const auto& [name, content] : files) {
    if (isLink(content)) {
      ASSERT_EQ(link((folder + "/" + content.substr(1)).c_str(), (folder + "/" + name).c_str()), 0) << name;
    }
  }
}

Contents ContentsOf(const std::string& folder) {
  Contents contents;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = e.path().lexically_relative(folder);
    // Writes a folder as its name with "/" and an empty content, the same notation that Fill
    // takes, so the two can be compared directly.
    contents[e.is_directory() ? name + "/" : name] = e.is_directory() ? "" : qmtest::ReadFile(e.path());
  }
  return contents;
}

// The contents as they read: a second link reads as its file.
Contents Read(Contents files) {
  // {a: "A", b: "=a"} becomes {a: "A", b: "A"}. The name after "=" must be an entry of the same
  // table, or at() throws.
  for (auto& [name, content] : files)
    if (content.starts_with('=')) content = files.at(content.substr(1));
  return files;
}

std::vector<std::string> NamesOf(const std::string& folder) {
  std::vector<std::string> names;
  // Lists the top level alone, which is where the temporary names in the cases lie. Sorted,
  // because a directory is read in no fixed order.
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(JournalRecovery, PutsEachFileUnderOneName) {
  // The command's temporary names, as its token makes them.
  const std::string t0 = ".qm-rename-5eed-0.tmp", t0b = ".qm-rename-5eed-0-1.tmp";
  const std::string t2 = ".qm-rename-5eed-2.tmp";
  const Moves ab{{"a", "b"}};
  const struct {
    const char* name;
    Contents before;
    Moves moves;
    // Moves with a known fate are not looked into: in the case with four moves, the file at t2
    // stays there because move 2 is known as passed over, and just moves 1 and 3 get a fate.
    std::vector<MoveFate> known;  // U: not known
    Contents after;               // empty: as before
    // Holds the fates found by the recovery, not those known before. It is empty in the one case
    // where the file can go neither on nor back.
    Fates fates;
    // Counts files whose names the recovery changed. Where the folder was already in order and
    // just the fate was found out, it is 0.
    std::size_t putRight;
  } kCases[] = {
      // clang-format off
      // One case a row reads better than the formatter's layout.
      {"aside, its new name free: on to it", {{t0, "A"}}, ab, {}, {{"b", "A"}}, {{0, R}}, 1},
      {"aside, its new name another file's: back", {{t0, "A"}, {"b", "B"}}, ab, {}, {{"a", "A"}, {"b", "B"}}, {{0, N}}, 1},
      {"aside under its second temporary name", {{t0b, "A"}}, ab, {}, {{"b", "A"}}, {{0, R}}, 1},
      {"aside and linked at its new name", {{t0, "A"}, {"b", "=" + t0}}, ab, {}, {{"b", "A"}}, {{0, R}}, 1},
      {"aside and linked at its old name", {{t0, "A"}, {"a", "=" + t0}}, ab, {}, {{"a", "A"}}, {{0, N}}, 1},
      {"under both names: the old one goes", {{"a", "A"}, {"b", "=a"}}, ab, {}, {{"b", "A"}}, {{0, R}}, 1},
      {"made", {{"b", "A"}}, ab, {}, {}, {{0, R}}, 0},
      {"not made", {{"a", "A"}}, ab, {}, {}, {{0, N}}, 0},
      {"made into a sub-folder", {{"sub/", ""}, {"sub/a", "A"}}, {{"a", "sub/a"}}, {}, {}, {{0, R}}, 0},
      {"a name freed and taken again", {{"a", "second"}, {"b", "first"}}, {{"a", "b"}, {"c", "a"}}, {}, {},
       {{0, R}, {1, R}}, 0},
      {"known fates are left as they are", {{"b", "B"}, {"c", "C"}, {t2, "E"}, {"h", "G"}},
       {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}}, {N, U, P, U}, {}, {{1, N}, {3, R}}, 0},
      {"old and new name two files", {{"a", "A"}, {"b", "B"}}, ab, {}, {}, {{0, N}}, 0},
      {"old name linked elsewhere, new name another file", {{"a", "A"}, {"x", "=a"}, {"b", "B"}}, ab, {}, {},
       {{0, N}}, 0},
      {"both names gone", {{"z", "Z"}}, ab, {}, {}, {{0, N}}, 0},
      {"aside, both names another file's since: it stays, its fate unknown", {{t0, "A"}, {"a", "X"}, {"b", "B"}},
       ab, {}, {}, {}, 0},
      // clang-format on
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    Fill(tmp.path(), c.before);
    JournaledCommand command = MakeCommand(7, JournalKind::Command, tmp.path(), c.moves, c.known);
    // Replaces the token made from the id, so that the temporary names in the table are those of
    // this command.
    command.token = "5eed";
    // Carries out real file operations in the temporary folder, starting from a listing made
    // before the first of them.
    const qm::Recovery done = qm::RunFileOp(qm::RecoverOp(command, NamesOf(tmp.path())), qm::ExecuteRequest);
    EXPECT_EQ(ContentsOf(tmp.path()), Read(c.after.empty() ? c.before : c.after));
    EXPECT_EQ(done.fates, c.fates);
    EXPECT_EQ(done.putRight, c.putRight);
    EXPECT_EQ(done.stuck.size(), c.fates.empty() ? 1u : 0u) << "a file that can go nowhere is told of";
  }
}

}  // namespace
