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
  std::vector<std::string> items;
  std::string errorPart;  // must occur in the error line
};

class CommandLineCases : public testing::TestWithParam<Case> {};

TEST_P(CommandLineCases, GiveTheirActionItemsAndError) {
  const Case& c = GetParam();
  FakeUriToPath fake;
  const CommandLine got = ParseCommandLine(c.args, [&](const std::string& u) { return fake(u); });
  EXPECT_EQ(got.action, c.action);
  EXPECT_EQ(got.items, c.items);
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
        Case{{}, Action::Run, {}, ""},
        // Operands are bytes as typed: relative, absolute, blanks, not UTF-8.
        Case{{"sub dir/"}, Action::Run, {"sub dir/"}, ""},
        Case{{"/abs/path"}, Action::Run, {"/abs/path"}, ""}, Case{{kNotUtf8}, Action::Run, {kNotUtf8}, ""},
        Case{{" "}, Action::Run, {" "}, ""}, Case{{""}, Action::Run, {""}, ""},
        Case{{"-"}, Action::Run, {"-"}, ""}, Case{{"a:b"}, Action::Run, {"a:b"}, ""},
        Case{{"C:/x"}, Action::Run, {"C:/x"}, ""},
        // "--" ends the options; a second "--" is an operand.
        Case{{"--", "-dash"}, Action::Run, {"-dash"}, ""},
        Case{{"--", "--help"}, Action::Run, {"--help"}, ""}, Case{{"--", "--"}, Action::Run, {"--"}, ""},
        Case{{"x", "--"}, Action::Run, {"x"}, ""},
        // Several operands, paths and URIs in any mix, keep their order.
        Case{{"--", "a", "-b"}, Action::Run, {"a", "-b"}, ""},
        Case{{"a", "file:///tmp/with%20blank", "c"}, Action::Run, {"a", "/tmp/with blank", "c"}, ""},
        Case{{"b", "a", "b"}, Action::Run, {"b", "a", "b"}, ""},
        // URIs: their local path, where the resolver knows one (file://, a
        // location GVfs has mounted); any other is refused, wherever it stands.
        Case{{"file:///tmp/with%20blank"}, Action::Run, {"/tmp/with blank"}, ""},
        Case{{"smb://nas/share/dir"},
             Action::Run,
             {"/run/user/0/gvfs/smb-share:server=nas,share=share/dir"},
             ""},
        Case{{"FILE:///tmp/with%20blank"}, Action::UsageError, {}, "local folder or file"},
        Case{{"file://elsewhere/x"}, Action::UsageError, {}, "\"file://elsewhere/x\""},
        Case{{"http://example.org/"}, Action::UsageError, {}, "\"http://example.org/\""},
        Case{{"smb+x.y-z://h/s"}, Action::UsageError, {}, "GVfs"},
        Case{{"/a", "/b", "http://example.org/c"}, Action::UsageError, {}, "\"http://example.org/c\""},
        // Help and version answer when reached; an earlier mistake wins.
        Case{{"--help"}, Action::Help, {}, ""}, Case{{"--version"}, Action::Version, {}, ""},
        Case{{"a", "b", "--version"}, Action::Version, {}, ""},
        Case{{"--help", "--frob"}, Action::Help, {}, ""},
        Case{{"--frob", "--help"}, Action::UsageError, {}, "unknown option \"--frob\""},
        Case{{"a", "--frob"}, Action::UsageError, {}, "unknown option \"--frob\""},
        Case{{"-x"}, Action::UsageError, {}, "\"-x\""},
        Case{{"--help=yes"}, Action::UsageError, {}, "\"--help=yes\""}));

TEST(CommandLine, OnlyUriOperandsAreDecodedAndEachOnlyOnce) {
  FakeUriToPath fake;
  auto uriToPath = [&](const std::string& u) { return fake(u); };
  ParseCommandLine({"/plain", "--"}, uriToPath);
  ParseCommandLine({"--help", "http://x/"}, uriToPath);
  EXPECT_TRUE(fake.asked.empty());
  ParseCommandLine({"--", "file:///tmp/with%20blank", "/x", "sftp://h/y"}, uriToPath);
  EXPECT_EQ(fake.asked, (std::vector<std::string>{"file:///tmp/with%20blank", "sftp://h/y"}));
}

}  // namespace
