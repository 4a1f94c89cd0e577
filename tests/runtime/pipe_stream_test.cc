/*
 * Exercises pipe_stream, which owns both ends of a pipe and moves one int word per call. A call
 * returns 4 on success, 0 at end of file or when a non-blocking read would block, and a negative
 * value once the reader is gone. Ends read -1 until open() and again after they are closed. Each
 * end is closed at most once, and a second open() releases the first pair. A helper counts entries
 * under /proc/self/fd to catch leaked descriptors.
 */
#include "runtime/pipe_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>

#include "runtime/thread.h"

namespace {

TEST(PipeStreamTest, WordRoundTripAndEndOfFile) {
  pipe_stream pipe;
  EXPECT_EQ(pipe.read_fd(), -1);
  EXPECT_EQ(pipe.write_fd(), -1);
  ASSERT_EQ(pipe.open(), 0);
  // The values include 0, a negative and INT_MAX, to show that every value arrives unchanged as 4
  // bytes.
  for (int word : {1, 0, -7, 0x7fffffff}) {
    EXPECT_EQ(pipe.write(word), 4);
    // 12345 is a marker, so a read that stored nothing would show.
    int got = 12345;
    EXPECT_EQ(pipe.read(&got), 4);
    EXPECT_EQ(got, word);
  }
  pipe.close_write();
  int got = 0;
  // With the write end closed and nothing queued, read reports end of file as 0.
  EXPECT_EQ(pipe.read(&got), 0);
}

TEST(PipeStreamTest, WouldBlockReadsAsZero) {
  pipe_stream pipe;
  ASSERT_EQ(pipe.open(), 0);
  // O_NONBLOCK on the empty read end makes the read fail with EAGAIN, which pipe_stream reports as
  // 0, the same as end of file.
  fcntl(pipe.read_fd(), F_SETFL, fcntl(pipe.read_fd(), F_GETFL) | O_NONBLOCK);
  int got = 0;
  EXPECT_EQ(pipe.read(&got), 0);
}

// A write after the reader has gone must fail, not kill the process with
// SIGPIPE.
TEST(PipeStreamTest, WriteToClosedReaderFailsWithoutSignal) {
  pipe_stream pipe;
  ASSERT_EQ(pipe.open(), 0);
  pipe.close_read();
  EXPECT_LT(pipe.write(1), 0);
  // The second write shows that the process outlives repeated failed writes.
  EXPECT_LT(pipe.write(1), 0);
}

// Each end is closed once: a descriptor number reused after the first close
// survives the later closes and the destructor.
TEST(PipeStreamTest, EndsCloseOnce) {
  int reused = -1;
  {
    pipe_stream pipe;
    ASSERT_EQ(pipe.open(), 0);
    int write_end = pipe.write_fd();
    pipe.close_write();
    pipe.close_write();
    // open returns the lowest free number, so it takes the write end's old number. A stray later
    // close of write_end would close this /dev/null descriptor instead.
    reused = ::open("/dev/null", O_RDONLY);
    ASSERT_EQ(reused, write_end);
    pipe.close();
    pipe.close();
    EXPECT_EQ(pipe.read_fd(), -1);
    EXPECT_EQ(pipe.write_fd(), -1);
  }
  // F_GETFD succeeds only while the descriptor is still open.
  EXPECT_NE(fcntl(reused, F_GETFD), -1);
  ::close(reused);
}

int open_descriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  // Without /proc the count is -1. The count also includes "." and ".." and the directory's own
  // descriptor, which cancel out when a before and an after count are compared.
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

TEST(PipeStreamTest, ReopenReleasesEarlierEnds) {
  int before = open_descriptors();
  pipe_stream pipe;
  ASSERT_EQ(pipe.open(), 0);
  ASSERT_EQ(pipe.open(), 0);
  // Only two more descriptors remain after two opens, so the first pair was closed. For example, 5
  // before gives 7.
  EXPECT_EQ(open_descriptors(), before + 2);
  ASSERT_EQ(pipe.write(3), 4);
  int got = 0;
  EXPECT_EQ(pipe.read(&got), 4);
  EXPECT_EQ(got, 3);
  pipe.close();
  EXPECT_EQ(open_descriptors(), before);
}

// A thread sleeping in select on the read end wakes on a word.
TEST(PipeStreamTest, ThreadedWordWakesSelect) {
  pipe_stream pipe;
  ASSERT_EQ(pipe.open(), 0);
  class sleeper : public thread {
   public:
    explicit sleeper(pipe_stream& p) : m_pipe(p) {}
    ~sleeper() override { halt(true); }
    std::atomic<int> word{-1};

   protected:
    void run() override {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(m_pipe.read_fd(), &set);
      // The ten-second limit ends the thread if no word ever comes.
      struct timeval limit = {10, 0};
      // select returns 1 when the read end, the only descriptor in the set, is readable.
      if (select(m_pipe.read_fd() + 1, &set, nullptr, nullptr, &limit) == 1) {
        int w = 0;
        if (m_pipe.read(&w) == 4) word = w;
      }
    }

   private:
    pipe_stream& m_pipe;
  } t(pipe);
  ASSERT_TRUE(t.start());
  // The short sleep lets the thread reach select first. A word written earlier would still wake
  // it.
  usleep(10000);
  EXPECT_EQ(pipe.write(1), 4);
  t.join();
  EXPECT_EQ(t.word, 1);
}

}  // namespace
