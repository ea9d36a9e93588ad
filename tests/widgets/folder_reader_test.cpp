// SPDX-License-Identifier: MIT
// The fill's folder read on a worker thread: its steps, taken in as the
// main loop brings them, hold every entry of the folder once and in the
// order of a plain read, across steps that grow and buffers that are used
// again and again.
#include "widgets/folder_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"

namespace {

// The names in getdents64 bytes, in order.
void AppendNames(std::string_view bytes, std::vector<std::string>& names) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto* entry = reinterpret_cast<const dirent64*>(bytes.data() + at);
    names.emplace_back(entry->d_name);
    at += entry->d_reclen;
  }
}

// The folder read with plain getdents64 calls on this thread.
std::vector<std::string> PlainRead(const std::string& folder) {
  std::vector<std::string> names;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<char> buffer(64 * 1024);
  for (long got; (got = syscall(SYS_getdents64, fd, buffer.data(), buffer.size())) > 0;)
    AppendNames({buffer.data(), static_cast<std::size_t>(got)}, names);
  close(fd);
  return names;
}

TEST(FolderReader, StepsHoldEveryEntryOnceInTheOrderOfAPlainRead) {
  qmtest::TempDir dir;
  // Long names, so that the folder takes several of the largest steps and
  // every buffer comes round more than once.
  constexpr int kFiles = 40000;
  const std::string stem(80, 'n');
  for (int i = 0; i < kFiles; ++i) qmtest::Touch(dir.path() + "/" + stem + std::to_string(i));
  const std::vector<std::string> expected = PlainRead(dir.path());
  ASSERT_EQ(expected.size(), kFiles + 2u);  // with "." and ".."

  std::vector<std::string> names;
  int steps = 0;
  {
    qm::FolderReader reader(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (;;) {
      while (!reader.StepReady()) g_main_context_iteration(nullptr, TRUE);
      if (steps == 0) {
        EXPECT_GT(reader.FolderBytes(), 0u);
      }
      const std::string_view step = reader.TakeStep();
      if (step.empty()) break;
      ++steps;
      AppendNames(step, names);
    }
    EXPECT_TRUE(reader.TakeStep().empty()) << "a step after the end";
  }
  EXPECT_EQ(names.size(), expected.size());
  const auto [got, want] = std::mismatch(names.begin(), names.end(), expected.begin(), expected.end());
  EXPECT_TRUE(got == names.end() && want == expected.end())
      << "entry " << (got - names.begin()) << " differs from the plain read's";
  EXPECT_GE(steps, 6) << "the folder fit in too few steps to use every buffer again";
}

}  // namespace
