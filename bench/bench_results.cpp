// SPDX-License-Identifier: MIT
// The results file of a benchmark run (bench_results.h): the machine's own
// facts, read from the kernel and /proc, and the JSON written out by hand,
// which needs no library for this little.
#include "bench_results.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace qm::bench {
namespace {

// The value after "key" and its colon on a line of a /proc file, trimmed.
std::string ProcField(const char* file, const std::string& key) {
  // A file that cannot be opened reads as no lines at all, so it ends in "" like a missing key.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // The key has to stand at the very start of the line, and the first line that has a value
    // position wins: /proc/cpuinfo repeats "model name" for each processor, and only the first is
    // taken.
    if (line.rfind(key, 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Only the blanks before the value are dropped. A key with nothing after its colon gives "",
    // the same as no key.
    const std::size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return "";
}

// A mount point of /proc/self/mounts with its octal escapes (\040) undone.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three more characters must follow the backslash. In "/mnt/my\040disk" they are "040", which
    // is 32 in base 8, a space; skipping 3 here and 1 in the loop header then lands on "d". A
    // backslash too near the end is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The type of the file system that holds `path`: that of the longest mount
// point above it.
std::string FileSystemOf(const std::string& path) {
  // With a null buffer realpath allocates the result, which is freed below once copied. Links are
  // resolved first because the mount table holds real paths; a path that does not exist gives
  // "unknown".
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return "unknown";
  const std::string full = real;
  std::free(real);
  std::ifstream in("/proc/self/mounts");
  std::string device, point, type, rest, found = "unknown";
  std::size_t longest = 0;
  // The first three fields are read by blanks, and getline takes the options and numbers after
  // them, so that the next round starts on a new line.
  while (in >> device >> point >> type && std::getline(in, rest)) {
    // This comes after the split into fields: an unescaped space would have cut the mount point in
    // two.
    point = Unescaped(point);
    // The added "/" keeps /home from claiming /homework. The root needs its own case, since "//"
    // would be a prefix of no resolved path.
    const bool above = point == "/" || full == point || full.rfind(point + "/", 0) == 0;
    // With >= the later of two mounts on the same point wins, which is the one that covers the
    // other.
    if (above && point.size() >= longest) longest = point.size(), found = type;
  }
  return found;
}

// The commit the source tree is at, and whether the code differs from it
// (the results' own files, which a run rewrites, aside).
std::string CommitOf(const std::string& sourceDir) {
  try {
    // The output ends in a newline, so only its first 40 characters, the hash, are used below;
    // anything shorter is not taken for a commit.
    const CommandOutcome head = RunCommand({"git", "-C", sourceDir, "rev-parse", "HEAD"}, "C.UTF-8", true);
    if (head.status != 0 || head.out.size() < 40) return "unknown";
    // An empty answer means no tracked file differs. The suffix is also added when this command
    // fails, so a bare hash stands only for a tree that was seen unchanged.
    const CommandOutcome changes =
        RunCommand({"git", "-C", sourceDir, "status", "--porcelain", "--untracked-files=no", "--", ".",
                    ":!doc/benchmarks.md", ":!README.md"},
                   "C.UTF-8", true);
    return head.out.substr(0, 40) + (changes.status == 0 && changes.out.empty() ? "" : " + changes");
  } catch (const std::exception&) {
    return "unknown";
  }
}

// JSON text, built up by hand.
class Json {
 public:
  std::string& text() { return text_; }
  void String(const std::string& s) {
    text_ += '"';
    // As unsigned char, the bytes of UTF-8 text are 0x80 and up and pass through unchanged; as a
    // signed char they could be negative and fall into the control character branch.
    for (const unsigned char c : s) {
      if (c == '"' || c == '\\') {
        text_ += '\\';
        text_ += static_cast<char>(c);
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        text_ += escaped;
      } else {
        text_ += static_cast<char>(c);
      }
    }
    text_ += '"';
  }
  // A negative or unknown figure is null.
  void Number(double value) {
    // JSON has no spelling for infinity or NaN, and -1 stands for "none" throughout the table and
    // the run facts, so all of them leave here as null.
    if (!std::isfinite(value) || value < 0) {
      text_ += "null";
      return;
    }
    char number[40];
    // Nine significant digits are kept, so a large byte count is rounded: 16774426624 is written
    // as 1.67744266e+10.
    std::snprintf(number, sizeof number, "%.9g", value);
    text_ += number;
  }
  void Key(const char* key) {
    // Keys are escaped like any other text, which matters for the request kinds that AddRequests
    // uses as keys.
    String(key);
    text_ += ": ";
  }

 private:
  std::string text_;
};

void AddSpread(Json& j, const char* key, const Spread& s) {
  j.Key(key);
  // The key is written either way, so a reader finds null in place of the object rather than a
  // missing member.
  if (!s.Known()) {
    j.text() += "null";
    return;
  }
  j.text() += "{\"median\": ";
  j.Number(s.median);
  j.text() += ", \"min\": ";
  j.Number(s.min);
  j.text() += ", \"max\": ";
  j.Number(s.max);
  j.text() += ", \"rounds\": " + std::to_string(s.rounds) + "}";
}

// Averages that could not be read are -1 each, which Number turns into [null, null, null].
void AddLoad(Json& j, const char* key, const LoadAverages& load) {
  j.Key(key);
  j.text() += "[";
  for (std::size_t i = 0; i < load.size(); ++i) {
    if (i) j.text() += ", ";
    j.Number(load[i]);
  }
  j.text() += "]";
}

// A line's measure in full: a line that continues the one above (no
// measure of its own, or a detail of it) takes that one's name first.
std::string FullMeasure(const Line& l, std::string& above) {
  // The row is another comparison of the same figure, so it gets the same name and leaves `above`
  // as it was.
  if (l.measure.empty()) return above;
  // A detail does not replace `above`, so several in a row hang on the same measure: after "Undo"
  // the line "  longest ping answer" becomes "Undo: longest ping answer".
  if (l.measure.rfind("  ", 0) == 0) return above + ": " + l.measure.substr(l.measure.find_first_not_of(' '));
  above = l.measure;
  return above;
}

// A text, or null where it is empty.
void OptionalString(Json& j, const std::string& text) {
  if (text.empty()) {
    j.text() += "null";
  } else {
    j.String(text);
  }
}

void AddLine(Json& j, const Line& l, const std::string& measure) {
  j.text() += "    {";
  j.Key("group");
  j.String(l.group);
  j.text() += ", ";
  j.Key("measure");
  j.String(measure);
  j.text() += ", ";
  j.Key("locale");
  j.String(l.locale);
  j.text() += ", \"entries\": " + std::to_string(l.entries) + ",\n     ";
  j.Key("unit");
  // `unit` counts only for values: a time keeps the default "B" in that field, so `bytes` is asked
  // first. The std::string makes this a comparison of text, not of pointers.
  j.String(!l.bytes ? "s" : std::string(l.unit) == "B" ? "B/entry" : l.unit);
  j.text() += ", ";
  AddSpread(j, "ours", l.ours);
  j.text() += ",\n     ";
  j.Key("reference");
  OptionalString(j, l.reference);
  j.text() += ", ";
  AddSpread(j, "reference_figure", l.referenceSeconds);
  j.text() += ", \"ratio\": ";
  // Ratio gives -1 for a value or a line without a reference, and so null here; the two floor
  // figures below work the same way.
  j.Number(Table::Ratio(l));
  j.text() += ",\n     ";
  AddSpread(j, "floor", l.floorSeconds);
  j.text() += ", \"floor_ratio\": ";
  j.Number(Table::FloorRatio(l));
  j.text() += ", ";
  j.Key("floor_what");
  OptionalString(j, l.floorWhat);
  j.text() += ", \"floor_level\": ";
  j.Number(Table::FloorLevel(l));
  j.text() += ",\n     \"target\": ";
  if (l.target) {
    j.text() += "{\"bound\": ";
    j.Number(*l.target);
    j.text() += std::string(", \"on\": ") + (l.bytes ? "\"value\"" : "\"ratio\"") + "}";
  } else {
    j.text() += "null";
  }
  // Met has three answers, and -1 (no target) must be told apart before the number is used as a
  // truth value.
  const int met = Table::Met(l);
  j.text() += std::string(", \"met\": ") + (met < 0 ? "null" : met ? "true" : "false");
  j.text() += ", ";
  // A line that met its target or has none passes an empty text, so its reason is null even where
  // the line carries one.
  j.Key("why_missed");
  // A missed target says why, where that is known.
  OptionalString(j, met != 0 ? std::string() : l.whyMissed.empty() ? "not pinned down yet" : l.whyMissed);
  j.text() += std::string(", \"headline\": ") + (l.headline ? "true" : "false") + "}";
}

void AddRequests(Json& j, const std::vector<RequestNote>& notes) {
  j.text() += "  \"requests\": [";
  std::string above;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const RequestNote& n = notes[i];
    // An empty measure belongs to the last one named, as in the table's rows, so the notes must
    // stay in the order they were added.
    if (!n.measure.empty()) above = n.measure;
    j.text() += i ? ",\n    {" : "\n    {";
    j.Key("measure");
    j.String(above);
    j.text() += ", ";
    j.Key("who");
    j.String(n.who);
    j.text() += ", \"round_trips\": ";
    j.Number(RoundTrips(n.counts));
    j.text() += ", \"per_file\": {";
    for (std::size_t k = 0; k < n.counts.size(); ++k) {
      if (k) j.text() += ", ";
      j.Key(n.counts[k].first.c_str());
      j.Number(n.counts[k].second);
    }
    j.text() += "}}";
  }
  j.text() += notes.empty() ? "],\n" : "\n  ],\n";
}

// JSON allows no comma after the last member, so `last` is true just for the list that closes the
// file.
void AddStrings(Json& j, const char* key, const std::vector<std::string>& items, bool last) {
  j.text() += "  ";
  j.Key(key);
  j.text() += "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    j.text() += i ? ", " : "";
    j.String(items[i]);
  }
  j.text() += last ? "]\n" : "],\n";
}

void AddFacts(Json& j, const RunFacts& f) {
  // The table holds pointers into `f`, so the texts are not copied; it is used only within this
  // call.
  const std::pair<const char*, const std::string*> texts[] = {{"started", &f.started},
                                                              {"finished", &f.finished},
                                                              {"commit", &f.commit},
                                                              {"kernel", &f.kernel},
                                                              {"processor", &f.processor},
                                                              {"root", &f.root},
                                                              {"root_file_system", &f.rootFileSystem}};
  j.text() += "  \"format\": 1,\n";
  for (const auto& [key, value] : texts) {
    j.text() += "  ";
    j.Key(key);
    j.String(*value);
    j.text() += ",\n";
  }
  j.text() += "  \"processors\": " + std::to_string(f.processors) + ",\n  \"memory_bytes\": ";
  j.Number(f.memoryBytes);
  j.text() += ",\n  ";
  AddLoad(j, "load_before", f.loadBefore);
  j.text() += ",\n  ";
  AddLoad(j, "load_after", f.loadAfter);
  j.text() += ",\n  \"rounds\": " + std::to_string(f.rounds) +
              ", \"slow_rounds\": " + std::to_string(f.slowRounds) +
              ", \"exfat_rounds\": " + std::to_string(f.exfatRounds) + ",\n";
  AddStrings(j, "arguments", f.arguments, false);
}

}  // namespace

LoadAverages ReadLoadAverages() {
  LoadAverages load{-1, -1, -1};
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    // Unless all three figures are read, all are reset, so that a partial read never mixes real
    // averages with -1.
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load = {-1, -1, -1};
    std::fclose(f);
  }
  return load;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The text is 20 characters long, such as 2026-12-18T07:30:00Z. The Z is written literally and
  // holds because gmtime_r breaks the time down in UTC.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// `facts.root` must be set, and the folder exist, before this is called, or its file system comes
// out "unknown". Facts that cannot be read do not stop the run: the kernel and the memory keep the
// values they had.
void ReadMachineFacts(RunFacts& facts, const std::string& sourceDir) {
  utsname u{};
  if (uname(&u) == 0)
    facts.kernel = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
  facts.processor = ProcField("/proc/cpuinfo", "model name");
  facts.processors = sysconf(_SC_NPROCESSORS_ONLN);
  const std::string memory = ProcField("/proc/meminfo", "MemTotal");  // "16381276 kB"
  // strtod stops at the blank before "kB", and the kernel's kB here is 1024 bytes: 16381276 gives
  // 16774426624. Without the field the memory stays -1, which is written as null.
  if (!memory.empty()) facts.memoryBytes = std::strtod(memory.c_str(), nullptr) * 1024;
  facts.rootFileSystem = FileSystemOf(facts.root);
  facts.commit = CommitOf(sourceDir);
}

void WriteResultsJson(const std::string& path, const RunFacts& facts, const Table& table,
                      const Notes& notes) {
  Json j;
  j.text() += "{\n";
  AddFacts(j, facts);
  j.text() += "  \"rows\": [\n";
  std::string above;
  for (std::size_t i = 0; i < table.lines().size(); ++i) {
    const Line& l = table.lines()[i];
    // FullMeasure carries `above` from one line to the next, so the lines must be walked in the
    // table's order, each exactly once.
    AddLine(j, l, FullMeasure(l, above));
    j.text() += i + 1 < table.lines().size() ? ",\n" : "\n";
  }
  j.text() += "  ],\n";
  AddRequests(j, notes.requests);
  AddStrings(j, "notes", notes.mounts, false);
  AddStrings(j, "left_out", notes.leftOut, true);
  j.text() += "}\n";
  // The partial file lies in the same folder, and so normally on the same file system, which
  // rename needs to replace the old results in one step.
  const std::string partial = path + ".partial";
  {
    // What a failed run may have left under this name is cut off first. The block closes the
    // stream before the rename.
    std::ofstream out(partial, std::ios::trunc);
    out << j.text();
    // Flushing brings out a write error, such as a full disk, while the earlier results are still
    // in place under `path`.
    if (!out.flush()) throw std::runtime_error("cannot write " + partial);
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace qm::bench
