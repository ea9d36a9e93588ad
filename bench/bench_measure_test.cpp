// SPDX-License-Identifier: MIT
// The benchmark's own arithmetic: a figure it reports must not flatter;
// and the relay that puts a network's delay between sshfs and its server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_measure.h"
#include "relay_state.h"
#include "request_meter.h"

namespace {

using qm::bench::RequestCounts;
using qm::bench::Spread;

// Each case gives unsorted samples, so a summary that skipped sorting would fail. An odd count
// takes the middle value; an even one averages the two in the middle, so 4, 1, 3, 2 gives (2 + 3)
// / 2 = 2.5. A single sample is its own median, minimum and maximum.
TEST(Summarise, MedianAndRangeNotTheBestRun) {
  const struct {
    std::vector<double> samples;
    double median, min, max;
  } cases[] = {
      {{0.9, 0.1, 0.5}, 0.5, 0.1, 0.9},
      {{4, 1, 3, 2}, 2.5, 1, 4},
      {{7}, 7, 7, 7},
  };
  for (const auto& c : cases) {
    const Spread s = qm::bench::Summarise(c.samples);
    EXPECT_DOUBLE_EQ(s.median, c.median);
    EXPECT_DOUBLE_EQ(s.min, c.min);
    EXPECT_DOUBLE_EQ(s.max, c.max);
    EXPECT_EQ(s.rounds, static_cast<int>(c.samples.size()));
  }
  // With no samples there is nothing to report, and Known() is what the table and the results file
  // ask before they show a spread.
  EXPECT_FALSE(qm::bench::Summarise({}).Known());
}

// Each contender appends its own letter when it runs, so the string records the real order of the
// calls. The samples come back grouped by contender first and by round second.
TEST(Interleave, RunsTheContendersInTurnRoundAfterRound) {
  std::string order;
  const auto samples = qm::bench::Interleave(3, {[&] {
                                                   order += 'o';
                                                   return 1.0;
                                                 },
                                                 [&] {
                                                   order += 'r';
                                                   return 2.0;
                                                 }});
  EXPECT_EQ(order, "ororor");
  EXPECT_EQ(samples, (std::vector<std::vector<double>>{{1, 1, 1}, {2, 2, 2}}));
}

// The text places "floor_seconds=" ahead of "seconds=", so a plain substring search for "seconds"
// would stop inside the longer key and return 9. The sample values are exact in binary, which lets
// the lists be compared for equality after the trip through text.
TEST(Samples, GoThroughTextUnchangedAndOnlyAfterTheirWholeKey) {
  const std::vector<double> samples{0.5, 0.125, 3};
  const std::string text = "entries=3 floor_seconds=9 seconds=" + qm::bench::FormatSamples(samples) + " x=1";
  EXPECT_EQ(qm::bench::FindSamples(text, "seconds"), samples);
  EXPECT_EQ(qm::bench::FindSamples(text, "floor_seconds"), std::vector<double>{9});
  EXPECT_TRUE(qm::bench::FindSamples(text, "missing").empty());
  // Asked for a single value where a list stands, FindValue gives the first of the list.
  EXPECT_DOUBLE_EQ(qm::bench::FindValue(text, "seconds"), 0.5);
}

TEST(ReadFloor, ReadsAFolderAndRefusesWhatIsNone) {
  char dir[] = "/tmp/quillmark-floor-XXXXXX";
  // mkdtemp writes the generated name over the X characters, so `dir` has to be a writable array
  // and not a pointer to a literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  EXPECT_GE(qm::bench::ReadFloorSeconds(dir), 0);
  rmdir(dir);
  // The same path, now removed, has to raise an error; a floor of 0 would look like a real
  // reading.
  EXPECT_THROW(qm::bench::ReadFloorSeconds(dir), std::runtime_error);
}

// "xrequests_seconds" ends in the key looked for and comes first, with another value for lookup,
// so a match inside a longer key would show up as 9 in place of 4.
TEST(RequestCounts, GoThroughTextUnchangedAndOnlyAfterTheirWholeKey) {
  const RequestCounts counts{{"lookup", 4}, {"getattr", 0.5}, {"rename_noreplace", 1}};
  const std::string text =
      "entries=2 xrequests_seconds=lookup:9 requests_seconds=" + qm::bench::FormatCounts(counts) +
      " requests_reference_seconds=unlink:1";
  EXPECT_EQ(qm::bench::FindCounts(text, "requests_seconds"), counts);
  EXPECT_EQ(qm::bench::FindCounts(text, "requests_reference_seconds"), (RequestCounts{{"unlink", 1}}));
  EXPECT_TRUE(qm::bench::FindCounts(text, "requests_missing").empty());
  // A key that is absent gives an empty list, but a key with a broken entry throws, so damaged
  // output can't pass for a run without requests.
  EXPECT_THROW(qm::bench::FindCounts("requests_seconds=lookup:x", "requests_seconds"), std::runtime_error);
  EXPECT_THROW(qm::bench::FindCounts("requests_seconds=lookup", "requests_seconds"), std::runtime_error);
}

TEST(RequestCounts, MedianPerFileOfEveryKindAndTheRoundTrips) {
  // A kind missing from a run counts 0 there; a median of 0 is left out.
  const std::vector<RequestCounts> runs{
      {{"lookup", 40}, {"rename", 10}, {"unlink", 0}},
      {{"lookup", 20}, {"rename", 10}, {"forget", 30}},
      {{"lookup", 30}, {"rename", 10}, {"forget", 10}},
  };
  // The second argument is the number of files that each median is divided by. For lookup the
  // median of 20, 30, 40 is 30, so 3 per file; forget is 0, 30, 10 with median 10, so 1; unlink
  // has median 0 and drops out.
  const RequestCounts medians = qm::bench::MedianCounts(runs, 10);
  EXPECT_EQ(medians, (RequestCounts{{"lookup", 3}, {"rename", 1}, {"forget", 1}}));
  // No answer, no round trip: forget; renames counted twice are counted once.
  EXPECT_DOUBLE_EQ(qm::bench::RoundTrips({{"lookup", 3},
                                          {"forget", 1},
                                          {"rename", 2},
                                          {"rename_noreplace", 2},
                                          {"rename_refused", 1},
                                          {"link", 1}}),
                   6);
}

// One SFTP packet: its length, its type, a request id, then `body`.
std::string SftpPacket(unsigned char type, const std::string& body) {
  // The explicit length of 4 is needed because the id starts with zero bytes, at which a C string
  // would end. The length field in front covers type, id and body but not itself.
  const std::string rest = std::string(1, static_cast<char>(type)) + std::string("\0\0\0\7", 4) + body;
  const auto n = static_cast<uint32_t>(rest.size());
  // SFTP sends its integers with the highest byte first, so the shifts write them that way
  // whatever the byte order of the machine.
  const char size[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                        static_cast<char>(n)};
  return std::string(size, 4) + rest;
}

// An SFTP string is a four-byte length and then the bytes, so "a" takes 5 bytes and a packet
// holding just that takes 4 + 1 + 4 + 5 = 14.
std::string SftpString(const std::string& text) {
  const auto n = static_cast<uint32_t>(text.size());
  const char size[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                        static_cast<char>(n)};
  return std::string(size, 4) + text;
}

TEST(SftpRelay, PassesEveryByteBackAfterItsDelayEachWayAndCountsTheRequests) {
  char dir[] = "/tmp/quillmark-relay-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string statePath = std::string(dir) + "/state";
  const int stateFd = open(statePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(stateFd, 0);
  // The file is new and empty, and touching a mapping beyond the end of its file raises SIGBUS.
  // Growing it also fills it with zeros, so the counters start at 0.
  ASSERT_EQ(ftruncate(stateFd, sizeof(qm_relay_state)), 0);
  auto* state = static_cast<qm_relay_state*>(
      mmap(nullptr, sizeof(qm_relay_state), PROT_READ | PROT_WRITE, MAP_SHARED, stateFd, 0));
  // The mapping stays valid without the descriptor; the relay opens the file by its path.
  close(stateFd);
  ASSERT_NE(state, MAP_FAILED);
  // Magic and delay are written before the fork, so they are in place by the time the relay opens
  // the state file.
  state->magic = QM_RELAY_MAGIC;
  constexpr unsigned kDelayUs = 30000;
  state->delay_us = kDelayUs;

  // cat stands for the server: what goes to it comes straight back.
  int toRelay[2], fromRelay[2];
  // Close-on-exec keeps the relay from inheriting spare copies of the pipe ends. A spare write end
  // of its own input would keep it from ever seeing end of file. The copies that dup2 makes below
  // don't carry the flag and survive the exec.
  ASSERT_EQ(pipe2(toRelay, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromRelay, O_CLOEXEC), 0);
  const pid_t relay = fork();
  if (relay == 0) {
    dup2(toRelay[0], 0);
    dup2(fromRelay[1], 1);
    execl(QM_SFTP_RELAY, QM_SFTP_RELAY, "--state", statePath.c_str(), "--server", "/bin/cat", "-x",
          "localhost", "sftp", static_cast<char*>(nullptr));
    // Reached just when exec fails. _exit skips the exit handlers copied from the test process,
    // and status 127 then fails the check on the relay's exit.
    _exit(127);
  }
  // The parent drops the child's ends. If it kept fromRelay[1] open, the read loop below would
  // wait forever, as the pipe would still have a writer.
  close(toRelay[0]);
  close(fromRelay[1]);

  // An lstat, a remove, a posix-rename, a write big enough to span chunks
  // and an lstat after it; the stream is cut in the middle of a header and
  // of a name.
  const std::string sent = SftpPacket(7, SftpString("a")) + SftpPacket(13, SftpString("b")) +
                           SftpPacket(200, SftpString("posix-rename@openssh.com") + SftpString("c")) +
                           SftpPacket(6, std::string(200000, 'w')) + SftpPacket(7, SftpString("d"));
  const double start = qm::bench::NowSeconds();
  // Writing needs a thread of its own: the stream is larger than a pipe's usual buffer and comes
  // back while it is still being sent, so a single thread could block in write with nobody reading
  // the echo.
  std::thread writer([&] {
    std::size_t done = 0;
    // The first two packets take 14 bytes each. Cut 2 falls in the first length field, cut 22 in
    // the id of the second packet, and cut 50 in the extension name, which covers bytes 41 to 64.
    // The pauses make it likely that the relay reads the pieces separately.
    for (const std::size_t cut : {std::size_t{2}, std::size_t{22}, std::size_t{50}, sent.size()}) {
      ASSERT_EQ(write(toRelay[1], sent.data() + done, cut - done), static_cast<ssize_t>(cut - done));
      done = cut;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // End of input lets the relay and cat finish, which in turn ends the read loop.
    close(toRelay[1]);
  });
  std::string got;
  double firstByte = -1;
  char buf[65536];
  for (ssize_t n; (n = read(fromRelay[0], buf, sizeof buf)) > 0;) {
    if (firstByte < 0) firstByte = qm::bench::NowSeconds() - start;
    got.append(buf, static_cast<std::size_t>(n));
  }
  writer.join();
  close(fromRelay[0]);
  int status = -1;
  ASSERT_EQ(waitpid(relay, &status, 0), relay);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Comparing inside EXPECT_TRUE keeps some 200,000 bytes of payload out of a failure message.
  EXPECT_TRUE(got == sent) << got.size() << " bytes back of " << sent.size();
  // One delay on the way in and one on the way back make 2 * 30000 us = 0.06 s. There is no upper
  // bound, since a busy machine may take longer.
  EXPECT_GE(firstByte, 2 * kDelayUs * 1e-6);
  // The second lstat follows the large write, so a count of 2 shows that the relay skipped that
  // packet's body by its length and found the next header again.
  EXPECT_EQ(state->requests[7], 2u);
  EXPECT_EQ(state->requests[13], 1u);
  EXPECT_EQ(state->requests[6], 1u);
  EXPECT_EQ(state->requests[200], 1u);
  // An extended request is counted under its type, 200, and once more under its extension.
  EXPECT_EQ(state->extended[QM_RELAY_EXT_POSIX_RENAME], 1u);
  const RequestCounts counts = qm::bench::RelayCounts(*state);
  // Two lstats, a remove, a rename and a write make 5, so the rename's two counters must add up to
  // one round trip.
  EXPECT_DOUBLE_EQ(qm::bench::RoundTrips(counts), 5);
  munmap(state, sizeof(qm_relay_state));
  unlink(statePath.c_str());
  rmdir(dir);
}

}  // namespace
