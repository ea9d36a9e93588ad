// SPDX-License-Identifier: MIT
// The request queue, over io_uring and on the plain calls: each request's
// answer is the plain call's, a chain is made in order and goes on past a
// failure, Cancel drops a request not yet made, and where io_uring is
// forbidden the queue is the plain one.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/request_queue.h"
#include "no_io_uring.h"
#include "temp_dir.h"

namespace {

using Kind = qm::FileRequest::Kind;
using qm::FileRequest;
using qm::RequestQueue;
using qmtest::TempDir;
using qmtest::Touch;

std::unique_ptr<RequestQueue> OpenQueue(bool ring) {
  if (!ring) return RequestQueue::OpenPlain();
  auto queue = RequestQueue::Open();
  return queue->UsesRing() ? std::move(queue) : nullptr;
}

// Every answer, by ticket, once all have come.
std::map<RequestQueue::Ticket, qm::FileAnswer> Answers(RequestQueue& queue) {
  std::map<RequestQueue::Ticket, qm::FileAnswer> answers;
  std::vector<RequestQueue::Done> done;
  while (queue.Waiting() > 0) {
    if (queue.Descriptor() >= 0) {
      pollfd fd{queue.Descriptor(), POLLIN, 0};
      poll(&fd, 1, 1000);
    }
    queue.Collect(done);
    for (const auto& d : done) answers[d.ticket] = d.answer;
    done.clear();
  }
  return answers;
}

class RequestQueueTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    queue = OpenQueue(GetParam());
    if (!queue) GTEST_SKIP() << "this kernel offers no io_uring";
  }
  TempDir dir;
  std::unique_ptr<RequestQueue> queue;
};

TEST_P(RequestQueueTest, AnswersAsThePlainCallsDo) {
  Touch(dir / "file");
  Touch(dir / "taken");
  ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  struct Case {
    FileRequest request;
    int error;
  };
  const std::string d = dir.path() + "/";
  const Case cases[] = {
      {{Kind::Lstat, d + "link", ""}, 0},
      {{Kind::Stat, d + "link", ""}, 0},
      {{Kind::Stat, d + "missing", ""}, ENOENT},
      {{Kind::Rename, d + "file", d + "taken", RENAME_NOREPLACE}, EEXIST},
      {{Kind::Link, d + "file", d + "second"}, 0},
      {{Kind::Unlink, d + "missing", ""}, ENOENT},
      {{Kind::OpenFolder, d + "file", ""}, ENOTDIR},
      {{Kind::LookUp, d + "missing", ""}, ENOENT},
      {{Kind::LookUp, d + "dangling/x", ""}, ENOENT},
      {{Kind::LookUp, d + "file/x", ""}, ENOTDIR},
      {{Kind::LookUp, d + "dangling", ""}, 0},  // the link itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.path);
    const RequestQueue::Ticket ticket = queue->Submit(c.request);
    qm::FileAnswer answer = Answers(*queue)[ticket];
    EXPECT_EQ(answer.error, c.error);
    if (c.error != 0 || (c.request.kind != Kind::Lstat && c.request.kind != Kind::Stat)) continue;
    struct stat want {};
    ASSERT_EQ(c.request.kind == Kind::Lstat ? lstat(c.request.path.c_str(), &want)
                                            : stat(c.request.path.c_str(), &want),
              0);
    EXPECT_EQ(answer.st.st_mode, want.st_mode);
    EXPECT_EQ(answer.st.st_ino, want.st_ino);
    EXPECT_EQ(answer.st.st_dev, want.st_dev);
    EXPECT_EQ(answer.st.st_nlink, want.st_nlink);
  }
  EXPECT_TRUE(qmtest::Exists(dir / "second"));
  const RequestQueue::Ticket open = queue->Submit({Kind::OpenFolder, dir.path(), ""});
  const int fd = Answers(*queue)[open].fd;
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST_P(RequestQueueTest, AChainGoesInOrderPastAFailure) {
  Touch(dir / "a");
  const std::string d = dir.path() + "/";
  const std::vector<FileRequest> chain = {
      {Kind::Rename, d + "a", d + "b", RENAME_NOREPLACE},
      {Kind::Rename, d + "b", d + "c", RENAME_NOREPLACE},
      {Kind::Rename, d + "x", d + "y", RENAME_NOREPLACE},
      {Kind::Rename, d + "c", d + "d", RENAME_NOREPLACE},
      {Kind::Link, d + "d", d + "e"},
  };
  std::vector<RequestQueue::Ticket> tickets;
  for (std::size_t i = 0; i < chain.size(); ++i)
    tickets.push_back(queue->Submit(chain[i], i + 1 < chain.size()));
  auto answers = Answers(*queue);
  const int expected[] = {0, 0, ENOENT, 0, 0};
  for (std::size_t i = 0; i < tickets.size(); ++i) EXPECT_EQ(answers[tickets[i]].error, expected[i]) << i;
  EXPECT_FALSE(qmtest::Exists(dir / "c"));
  EXPECT_TRUE(qmtest::Exists(dir / "d"));
  EXPECT_TRUE(qmtest::Exists(dir / "e"));
}

// An asker that waits for answers by asking this, as the window's thread
// does between its events, must find one for each request: a queue that
// never says so makes it wait in its event loop for each call instead.
TEST_P(RequestQueueTest, SaysWhenCollectWouldFindAnAnswer) {
  Touch(dir / "file");
  EXPECT_FALSE(queue->AnswersReady());
  const RequestQueue::Ticket ticket = queue->Submit({Kind::Lstat, dir / "file", ""});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!queue->AnswersReady() && std::chrono::steady_clock::now() < until) {
  }
  ASSERT_TRUE(queue->AnswersReady()) << "no answer said to be there";
  std::vector<RequestQueue::Done> done;
  queue->Collect(done);
  ASSERT_EQ(done.size(), 1U);
  EXPECT_EQ(done[0].ticket, ticket);
  EXPECT_EQ(done[0].answer.error, 0);
  EXPECT_FALSE(queue->AnswersReady());
}

INSTANTIATE_TEST_SUITE_P(Queue, RequestQueueTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Ring" : "Plain"; });

// The plain queue makes a request only when asked for answers, so Cancel
// before that drops it. (The ring makes a local request before it can be
// cancelled; its Cancel is seen on the slow file system's tests.)
TEST(RequestQueue, PlainCancelDropsARequestNotYetMade) {
  TempDir dir;
  auto queue = RequestQueue::OpenPlain();
  Touch(dir / "a");
  const RequestQueue::Ticket ticket = queue->Submit({Kind::Unlink, dir / "a", ""});
  queue->Cancel(ticket);
  EXPECT_EQ(Answers(*queue)[ticket].error, ECANCELED);
  EXPECT_TRUE(qmtest::Exists(dir / "a"));
}

TEST(RequestQueue, IsThePlainOneWhereIoUringIsForbidden) {
  ASSERT_TRUE(RequestQueue::Open()->UsesRing()) << "this machine's kernel offers io_uring";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!qmtest::ForbidIoUring()) _exit(3);
    _exit(RequestQueue::Open()->UsesRing() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
