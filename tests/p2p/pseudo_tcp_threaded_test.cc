// Two streams used the way their owners use them: datagrams and clock
// ticks from a transport thread, Send and Recv from application threads
// that wait for the callbacks' news. Runs under ThreadSanitizer too.
#include <errno.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "p2p/pseudo_tcp.h"
#include "tests/p2p/pseudo_tcp_link.h"

namespace {

using cricket::IPseudoTcpNotify;
using cricket::PseudoTcp;

// Upper bound on every WaitFor, so a stream that stalls fails the test instead of hanging it.
const std::chrono::seconds kGuard(60);

// The transport between two streams: datagrams queue under a lock (the
// streams write them with their own lock held) and one thread hands them
// over and runs both clocks.
class Transport {
 public:
  // One side of the link: it takes its stream's callbacks and pushes the stream's outgoing
  // datagrams into the shared queue, addressed to the other side.
  struct End : public IPseudoTcpNotify {
    Transport* transport = nullptr;
    int index = 0;
    std::unique_ptr<PseudoTcp> tcp;
    // Set by callbacks, waited for by the application threads.
    bool open = false, readable = false, writable = false, closed = false;

    void OnTcpOpen(PseudoTcp*) override { transport->Note(&open); }
    void OnTcpReadable(PseudoTcp*) override { transport->Note(&readable); }
    void OnTcpWritable(PseudoTcp*) override { transport->Note(&writable); }
    void OnTcpClosed(PseudoTcp*, int) override { transport->Note(&closed); }
    // 1 - index sends end 0's datagrams to end 1 and end 1's to end 0. Success is always reported,
    // so nothing is dropped, and notify_all wakes the pump to deliver.
    WriteResult TcpWritePacket(PseudoTcp*, const char* buffer, size_t len) override {
      std::lock_guard<std::mutex> lock(transport->mutex_);
      transport->queue_.emplace_back(1 - index, std::string(buffer, len));
      transport->cond_.notify_all();
      return WR_SUCCESS;
    }
  };

  // Each end gets this transport, its index and its own stream, with the End itself as the
  // stream's notify target.
  Transport() {
    for (int i = 0; i < 2; ++i) {
      ends_[i].transport = this;
      ends_[i].index = i;
      ends_[i].tcp.reset(new PseudoTcp(&ends_[i], 7, nullptr));
    }
  }

  End& end(int i) { return ends_[i]; }

  // The flag is set under mutex_ so WaitFor's predicate sees it. Every waiter shares the one
  // condition variable, so all of them are woken.
  void Note(bool* flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    *flag = true;
    cond_.notify_all();
  }

  // Waits until *flag is set (and clears it) or the stream closed.
  bool WaitFor(bool* flag, const End& end) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also gives up on closed or stop_. wait_for returns the predicate's value, so a
    // kGuard time-out yields false.
    bool ok = cond_.wait_for(lock, kGuard, [&] { return *flag || end.closed || stop_; });
    bool set = ok && *flag;
    *flag = false;
    return set;
  }

  // The lock is dropped around NotifyPacket and the clock calls because they can re-enter
  // TcpWritePacket or Note, which lock the same non-recursive mutex.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      while (!queue_.empty()) {
        std::pair<int, std::string> d = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        ends_[d.first].tcp->NotifyPacket(d.second.data(), d.second.size());
        lock.lock();
      }
      // The 500 ms cap makes the loop poll both clocks at least that often, even when neither
      // stream has a timer.
      long wait = 500;
      for (End& e : ends_) {
        lock.unlock();
        long timeout;
        uint32_t now = PseudoTcp::Now();
        if (e.tcp->GetNextClock(now, &timeout)) {
          // A due clock runs now, and timeout becomes 0. That makes wait 0, so the loop goes round
          // again without sleeping.
          if (timeout <= 0) {
            e.tcp->NotifyClock(now);
            timeout = 0;
          }
          wait = std::min(wait, timeout);
        }
        lock.lock();
      }
      // The sleep is skipped if datagrams were queued while the lock was free. TcpWritePacket,
      // Note and Stop cut it short.
      if (queue_.empty() && wait > 0)
        cond_.wait_for(lock, std::chrono::milliseconds(wait));
    }
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cond_.notify_all();
  }

 private:
  End ends_[2];
  std::mutex mutex_;
  std::condition_variable cond_;
  // Each entry holds the destination end's index and the datagram bytes, in send order.
  std::deque<std::pair<int, std::string>> queue_;
  bool stop_ = false;
};

TEST(PseudoTcpThreadedTest, TransferBetweenApplicationAndTransportThreads) {
  // 4 << 20 = 4,194,304 bytes: 339 full 12345-byte chunks, then one of 9,349.
  const size_t kBytes = 4 << 20;
  Transport transport;
  std::thread pump([&] { transport.Run(); });

  uint64_t sent_hash = vexa_test::kFnvBasis, received_hash = vexa_test::kFnvBasis;
  size_t received = 0;
  // Returning early, after a close, a stop or kGuard, leaves received short, so the final
  // EXPECT_EQ fails.
  std::thread reader([&] {
    Transport::End& end = transport.end(1);
    char buf[10000];
    while (received < kBytes) {
      int n = end.tcp->Recv(buf, sizeof(buf));
      if (n > 0) {
        received_hash = vexa_test::Fnv1a(received_hash, buf, static_cast<size_t>(n));
        received += static_cast<size_t>(n);
        continue;
      }
      // Nothing was read, so the reader waits for the next readable callback.
      if (!transport.WaitFor(&end.readable, end)) return;
    }
  });

  Transport::End& sender = transport.end(0);
  ASSERT_EQ(0, sender.tcp->Connect());
  // Sending starts only after OnTcpOpen has fired.
  ASSERT_TRUE(transport.WaitFor(&sender.open, sender));
  vexa_test::SeededBytes source(3);
  std::string chunk(12345, '\0');
  size_t written = 0;
  while (written < kBytes) {
    size_t n = std::min(chunk.size(), kBytes - written);
    source.Fill(&chunk[0], n);
    // The hash covers the generated bytes, whatever way Send splits them.
    sent_hash = vexa_test::Fnv1a(sent_hash, chunk.data(), n);
    size_t off = 0;
    while (off < n) {
      // Send may take only part of the chunk. off moves past what was accepted.
      int put = sender.tcp->Send(chunk.data() + off, n - off);
      if (put > 0) {
        off += static_cast<size_t>(put);
        continue;
      }
      // A refused Send must mean the buffer is full. The sender then waits for the writable
      // callback.
      ASSERT_EQ(EWOULDBLOCK, sender.tcp->GetError());
      ASSERT_TRUE(transport.WaitFor(&sender.writable, sender)) << "no room after " << written;
    }
    written += n;
  }

  // The reader is joined before the pump stops, because stopping first would strand queued
  // datagrams.
  reader.join();
  transport.Stop();
  pump.join();
  EXPECT_EQ(kBytes, received);
  EXPECT_EQ(sent_hash, received_hash);
  EXPECT_FALSE(sender.closed);
}

}  // namespace
