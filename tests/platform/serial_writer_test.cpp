#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/child_exit.h"
#include "common/testenv.h"
#include "common/writer_gate.h"
#include "platform/FileOps.h"
#include "platform/PumpUntil.h"
#include "platform/SerialWriter.h"

namespace fo = platform::fileops;
using namespace std::chrono_literals;

namespace {

// A job as a save makes it: the gate, then a durable write of the file.
std::function<void()> writeJob(const std::string& path, const std::string& text, std::vector<std::string>* order) {
  return [path, text, order] {
    platform::PassWriterGate(path);
    if (order) order->push_back(text);
    fo::WriteWhole(path, text, 0600);
  };
}

}  // namespace

// Quit while a save is held and another waits behind it: the drain writes
// both before the thread ends, and the next save starts the thread again.
TEST(SerialWriter, QuitWritesEverySaveStillQueued) {
  const std::string folder = testenv::MakeScratchFolder("writer");
  std::shared_ptr<platform::WriteTicket> first, second;
  {
    writergate::Gate gate({}, [] { return platform::WriterStopping(); });
    first = platform::QueueWrite(folder + "/a", writeJob(folder + "/a", "first", nullptr));
    second = platform::QueueWrite(folder + "/b", writeJob(folder + "/b", "second", nullptr));
    EXPECT_TRUE(platform::WriterRunning());
    platform::DrainWriter();
    EXPECT_FALSE(gate.TimedOut()) << "the drain never asked the writer to stop";
  }
  EXPECT_FALSE(platform::WriterRunning());
  EXPECT_TRUE(first->Done());
  EXPECT_TRUE(second->Done());
  EXPECT_EQ(testenv::ReadFile(folder + "/a"), "first");
  EXPECT_EQ(testenv::ReadFile(folder + "/b"), "second");

  auto again = platform::QueueWrite(folder + "/c", writeJob(folder + "/c", "again", nullptr));
  EXPECT_TRUE(platform::AwaitWrite(*again, testenv::Patience()));
  EXPECT_EQ(testenv::ReadFile(folder + "/c"), "again");
}

// Jobs run one at a time in the order queued, whatever file each writes;
// a path counts as pending until its last job has run.
TEST(SerialWriter, JobsRunInTheOrderQueuedAndPathsStayPendingUntilWritten) {
  const std::string folder = testenv::MakeScratchFolder("writer");
  std::vector<std::string> order;  // written by the writer only
  writergate::Gate gate;
  auto one = platform::QueueWrite(folder + "/a", writeJob(folder + "/a", "1", &order));
  auto two = platform::QueueWrite(folder + "/b", writeJob(folder + "/b", "2", &order));
  auto three = platform::QueueWrite(folder + "/a", writeJob(folder + "/a", "3", &order));
  ASSERT_TRUE(platform::pumpUntil([&] { return gate.Waiting(); }, testenv::Patience()));
  EXPECT_TRUE(platform::WritePending(folder + "/a"));
  EXPECT_TRUE(platform::WritePending(folder + "/b"));
  EXPECT_FALSE(platform::WritePending(folder + "/c"));
  EXPECT_FALSE(two->Done());
  gate.Release();
  EXPECT_TRUE(platform::AwaitPath(folder + "/a", testenv::Patience()));
  EXPECT_TRUE(one->Done() && two->Done() && three->Done());
  EXPECT_EQ(order, (std::vector<std::string> {"1", "2", "3"}));
  EXPECT_EQ(testenv::ReadFile(folder + "/a"), "3");
  EXPECT_FALSE(platform::WritePending(folder + "/a"));
}

// A child forked while a save is under way has no writer thread: it starts
// one of its own, so its saves are written, not left waiting for the
// parent's thread.
TEST(SerialWriter, AChildForkedDuringASaveWritesThroughAWriterOfItsOwn) {
  const std::string folder = testenv::MakeScratchFolder("writer");
  writergate::Gate gate;
  auto parent = platform::QueueWrite(folder + "/parent", writeJob(folder + "/parent", "p", nullptr));
  ASSERT_TRUE(platform::pumpUntil([&] { return gate.Waiting(); }, testenv::Patience()));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto own = platform::QueueWrite(folder + "/child", writeJob(folder + "/child", "c", nullptr));
    ::_exit(platform::AwaitWrite(*own, testenv::Patience()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_TRUE(childexit::WaitExit(pid, status, testenv::Patience())) << "the child's save never ended";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testenv::ReadFile(folder + "/child"), "c");
  gate.Release();
  EXPECT_TRUE(platform::AwaitWrite(*parent, testenv::Patience()));
  EXPECT_EQ(testenv::ReadFile(folder + "/parent"), "p");
}
