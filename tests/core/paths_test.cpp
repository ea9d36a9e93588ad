// SPDX-License-Identifier: MIT
// The folder part of a dropped path.
#include <gtest/gtest.h>

#include <string>

#include "core/paths.h"

namespace {

TEST(ExtractFileDir, KeepsWhatComesBeforeTheLastSlash) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // The root keeps its slash: "/notes.txt" and "//notes.txt" both give "/". Elsewhere the slashes
  // before the name go, but a double one inside the folder stays. A path without a slash gives an
  // empty folder.
  const Case cases[] = {
      {"/home/ann/notes.txt", "/home/ann"},
      {"/notes.txt", "/"},
      {"//notes.txt", "/"},
      {"/home//ann///notes.txt", "/home//ann"},
      {"/home/ann/", "/home/ann"},
      {"notes.txt", ""},
      {"a/\xff\xfe.txt", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(qm::ExtractFileDir(c.path), std::string(c.folder));
  }
}

}  // namespace
