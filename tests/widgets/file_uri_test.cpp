// SPDX-License-Identifier: MIT
#include "widgets/file_uri.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using qm::LocalPathFromFileUri;

TEST(FileUri, EscapesBecomeBytesAndTheHostMustBeThisMachine) {
  const std::string self = g_get_host_name();
  const struct {
    std::string uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///tmp/with%20blank", "/tmp/with blank"},
      {"file:///tmp/caf%C3%A9/%FF", "/tmp/caf\xc3\xa9/\xff"},  // bytes, UTF-8 or not
      {"file:///tmp/a%2Bb+c", "/tmp/a+b+c"},
      {"file://localhost/srv/x", "/srv/x"},
      {"file://" + self + "/srv/x", "/srv/x"},
      {"file://elsewhere.example/srv/x", std::nullopt},
      {"file:///tmp/a%2Fb", std::nullopt},  // an escaped "/" names no file
      {"file:///tmp/a%00b", std::nullopt},
      {"file:///tmp/a#b", std::nullopt},
      {"file:///tmp/%zz", std::nullopt},
      {"http:///tmp/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalPathFromFileUri(c.uri), c.path) << c.uri;
}

// Without a mounted location behind it, another scheme has no local path;
// the share that GVfs mounts is tried in the file-system tests.
TEST(FileUri, AnyUriThroughGioFileUrisAsAbove) {
  EXPECT_EQ(qm::LocalPathFromUri("file:///tmp/with%20blank"), "/tmp/with blank");
  EXPECT_EQ(qm::LocalPathFromUri("FILE:///tmp/x"), "/tmp/x");
  EXPECT_EQ(qm::LocalPathFromUri("file://elsewhere.example/srv/x"), std::nullopt);
  EXPECT_EQ(qm::LocalPathFromUri("smb://elsewhere.invalid/share/x"), std::nullopt);
  EXPECT_EQ(qm::LocalPathFromUri("sftp://elsewhere.invalid/x"), std::nullopt);
  EXPECT_EQ(qm::LocalPathFromUri("/tmp/x"), std::nullopt);
}

}  // namespace
