// SPDX-License-Identifier: MIT
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using qm::CommandLine;
using qm::ParseCommandLine;
using Action = CommandLine::Action;

// Stands in for the toolkit's URI decoding: one URI it knows, nothing for
// any other, and a record of what it was asked.
struct FakeUriToPath {
  std::vector<std::string> asked;
  std::optional<std::string> operator()(const std::string& uri) {
    asked.push_back(uri);
    if (uri == "file:///tmp/with%20blank") return "/tmp/with blank";
    if (uri == "smb://nas/share/dir") return "/run/user/0/gvfs/smb-share:server=nas,share=share/dir";
    return std::nullopt;
  }
};

struct Case {
  std::vector<std::string> args;
  Action action;
  std::optional<std::string> folder;
  std::string errorPart;  // must occur in the error line
};

class CommandLineCases : public testing::TestWithParam<Case> {};

TEST_P(CommandLineCases, GiveTheirActionFolderAndError) {
  const Case& c = GetParam();
  FakeUriToPath fake;
  const CommandLine got = ParseCommandLine(c.args, [&](const std::string& u) { return fake(u); });
  EXPECT_EQ(got.action, c.action);
  EXPECT_EQ(got.folder, c.folder);
  if (c.action == Action::UsageError) {
    EXPECT_NE(got.error.find(c.errorPart), std::string::npos) << got.error;
    EXPECT_EQ(got.error.find('\n'), std::string::npos) << "one line";
  } else {
    EXPECT_EQ(got.error, "");
  }
}

const std::string kNotUtf8 = "caf\xe9 \xff";

INSTANTIATE_TEST_SUITE_P(
    All, CommandLineCases,
    testing::Values(
        Case{{}, Action::Run, std::nullopt, ""},
        // Operands are bytes as typed: relative, absolute, blanks, not UTF-8.
        Case{{"sub dir/"}, Action::Run, "sub dir/", ""}, Case{{"/abs/path"}, Action::Run, "/abs/path", ""},
        Case{{kNotUtf8}, Action::Run, kNotUtf8, ""}, Case{{" "}, Action::Run, " ", ""},
        Case{{""}, Action::Run, "", ""}, Case{{"-"}, Action::Run, "-", ""},
        Case{{"a:b"}, Action::Run, "a:b", ""}, Case{{"C:/x"}, Action::Run, "C:/x", ""},
        // "--" ends the options; a second "--" is a folder.
        Case{{"--", "-dash"}, Action::Run, "-dash", ""}, Case{{"--", "--help"}, Action::Run, "--help", ""},
        Case{{"--", "--"}, Action::Run, "--", ""}, Case{{"x", "--"}, Action::Run, "x", ""},
        Case{{"--", "a", "b"}, Action::UsageError, std::nullopt, "\"a\", \"b\""},
        // URIs: their local path, where the resolver knows one; any other
        // is refused.
        Case{{"file:///tmp/with%20blank"}, Action::Run, "/tmp/with blank", ""},
        Case{{"smb://nas/share/dir"},
             Action::Run,
             "/run/user/0/gvfs/smb-share:server=nas,share=share/dir",
             ""},
        Case{{"FILE:///tmp/with%20blank"}, Action::UsageError, std::nullopt, "local folder"},
        Case{{"file://elsewhere/x"}, Action::UsageError, std::nullopt, "\"file://elsewhere/x\""},
        Case{{"http://example.org/"}, Action::UsageError, std::nullopt, "\"http://example.org/\""},
        Case{{"smb+x.y-z://h/s"}, Action::UsageError, std::nullopt, "GVfs"},
        // Help and version answer when reached; an earlier mistake wins.
        Case{{"--help"}, Action::Help, std::nullopt, ""},
        Case{{"--version"}, Action::Version, std::nullopt, ""},
        Case{{"a", "b", "--version"}, Action::Version, std::nullopt, ""},
        Case{{"--help", "--frob"}, Action::Help, std::nullopt, ""},
        Case{{"--frob", "--help"}, Action::UsageError, std::nullopt, "unknown option \"--frob\""},
        Case{{"-x"}, Action::UsageError, std::nullopt, "\"-x\""},
        Case{{"--help=yes"}, Action::UsageError, std::nullopt, "\"--help=yes\""},
        Case{{"a", "b"}, Action::UsageError, std::nullopt, "\"a\", \"b\""},
        Case{{"a", "b", "c"}, Action::UsageError, std::nullopt, "not 3"}));

TEST(CommandLine, OnlyTheFolderOperandIsDecodedAndOnlyOnce) {
  FakeUriToPath fake;
  auto uriToPath = [&](const std::string& u) { return fake(u); };
  ParseCommandLine({"/plain", "--"}, uriToPath);
  ParseCommandLine({"--help", "http://x/"}, uriToPath);
  EXPECT_TRUE(fake.asked.empty());
  ParseCommandLine({"--", "file:///tmp/with%20blank"}, uriToPath);
  ParseCommandLine({"sftp://h/x"}, uriToPath);
  EXPECT_EQ(fake.asked, (std::vector<std::string>{"file:///tmp/with%20blank", "sftp://h/x"}));
}

}  // namespace
