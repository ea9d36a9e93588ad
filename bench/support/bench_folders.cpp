// SPDX-License-Identifier: MIT
#include "bench_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qm::bench {

namespace {

// The position of a pattern decides how many numbers it takes: entry 0 takes four, entry 2 takes
// one and the others two. BenchFileName picks its arguments by those positions, so a reordered
// table needs the same change there. The last name is split in two literals because the B after
// \x9C would otherwise be read as part of the hex escape.
const char* const kPatterns[] = {
    "IMG_%04zu_%02zu%02zu_(%zu).jpg",
    "Report final v%zu (%zu).docx",
    "DSC_%05zu.JPG",
    "invoice-%zu-%zu.pdf",
    "R\xC3\xA9sum\xC3\xA9 %zu (%zu).pdf",
    "notes_%zu_%zu.TXT",
    "Vacances \xC3\xA9t\xC3\xA9 %zu - %zu.png",
    "Scan %zu-%zu.PDF",
    "track%02zu - Artist %zu.mp3",
    "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF_%zu_%zu.csv",
    "Mixed Case Name %zu %zu.Txt",
    "\xC3\x9C"
    "BERSICHT %zu-%zu.xlsx",
};
constexpr std::size_t kPatternCount = sizeof kPatterns / sizeof kPatterns[0];

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Entries that exist already are accepted, so a half-filled folder can be completed by a second
// pass. Link targets are bare names, resolved inside the folder: entry 999 points to
// DSC_00998.JPG.
void MakeEntries(int dirFd, const std::string& folder, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = BenchFileName(i);
    if (IsBenchLink(i)) {
      const std::string target = BenchFileName(i - 1);
      if (symlinkat(target.c_str(), dirFd, name.c_str()) != 0 && errno != EEXIST) {
        Fail("cannot make link", folder + "/" + name);
      }
      continue;
    }
    const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) Fail("cannot make file", folder + "/" + name);
    close(fd);
  }
}

}  // namespace

std::string BenchFileName(std::size_t i) {
  if (IsBenchLink(i)) return "Shortcut to file " + std::to_string(i - 1);
  char buf[160];
  const char* pattern = kPatterns[i % kPatternCount];
  // Index 132 gives IMG_2017_0202_(132).jpg, and index 13 takes the last branch to give Report
  // final v7 (13).docx. The index itself is in each name, which keeps names apart.
  if (i % kPatternCount == 0) {
    std::snprintf(buf, sizeof buf, pattern, 2015 + i % 10, 1 + i / 10 % 12, 1 + i / 120 % 28, i);
  } else if (i % kPatternCount == 2) {
    std::snprintf(buf, sizeof buf, pattern, i);
  } else {
    std::snprintf(buf, sizeof buf, pattern, i % 7 + 1, i);
  }
  return buf;
}

bool IsBenchLink(std::size_t i) noexcept { return i % 1000 == 999; }

std::string EnsureBenchFolder(const std::string& root, std::size_t count) {
  const std::string folder = root + "/files-" + std::to_string(count);
  const std::string done = folder + ".done";
  // The marker sits beside the folder, so it does not add an entry to it.
  if (access(done.c_str(), F_OK) == 0) return folder;
  if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make", root);
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make", folder);
  std::fprintf(stderr, "making %s (%zu entries)...\n", folder.c_str(), count);
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) Fail("cannot open", folder);
  MakeEntries(dirFd, folder, count);
  close(dirFd);
  // Made only after MakeEntries has returned; a run that stopped earlier leaves no marker. Failing
  // to make it costs only a repeated pass next time.
  const int fd = open(done.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  return folder;
}

}  // namespace qm::bench
