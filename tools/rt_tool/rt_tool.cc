// rt_tool: drives the base runtime from the command line, for tests and by
// hand. Every command prints exactly one result line on standard output and
// exits with 0 on success, 1 when the check failed and 2 on bad usage.
//
//   rt_tool interfaces
//       "interfaces <count> Net[name:ip] ..." as the port allocator sees them.
//   rt_tool tcp-echo <host> <port> <size>...
//       Framed TCP round trips through an echo peer, one frame at a time;
//       a size over 65535 must be refused:
//       "tcp-echo ok <frames> refused <n>".
//   rt_tool udp-echo <host> <port> <count>
//       Datagrams through an echo peer; every answer must come from the peer:
//       "udp-echo ok <count> from <address>".
//   rt_tool wait-close <host> <port>
//       Connects and waits for the peer's close:
//       "wait-close closed error=<e> count=<n> ms=<t>" (count must be 1).
//   rt_tool stress <threads> <messages>
//       Posts, delayed posts, synchronous sends and clears across threads:
//       "stress ok handled=<n> sends=<n> stop_ms=<t>".
//
// Time-outs: VEXA_RT_TOOL_TIMEOUT_MS (default 5000).
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "talk/base/async_tcp_socket.h"
#include "talk/base/async_udp_socket.h"
#include "talk/base/message_handler.h"
#include "talk/base/network.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/socket_address.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"

namespace {

using talk_base::AsyncPacketSocket;
using talk_base::AsyncTCPSocket;
using talk_base::AsyncUDPSocket;
using talk_base::PhysicalSocketServer;
using talk_base::SocketAddress;

// Exit codes used by every command; main returns them unchanged as the process status.
const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

// Flushes at once so a test reading the pipe gets the result line even if the process is then
// killed; returns code unchanged so every command can end with return Result(...).
int Result(int code, const std::string& line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
  return code;
}

// Read again on each call, so each wait uses the current setting; the value is narrowed to int.
int TimeoutMs() { return static_cast<int>(vexa::settings::rt_tool_timeout_ms()); }

// Serves the socket server until done() holds (true) or ms have passed.
bool RunUntil(PhysicalSocketServer* ss, const std::function<bool()>& done,
              int ms) {
  // The deadline is fixed once, and done() is tested before the clock, so a condition that already
  // holds returns true even when ms is zero. Each pass blocks at most 10 ms in Wait, so a timeout
  // can overshoot by about that much plus the time handlers take.
  uint64_t end = talk_base::Time64() + ms;
  while (!done()) {
    if (talk_base::Time64() >= end) return false;
    ss->Wait(10, true);
  }
  return true;
}

// Accepts only a whole decimal string in [min, max]: empty text, trailing characters such as
// "12x", overflow reported through errno, and out-of-range values all fail, and *value is left
// untouched. Example: a port of "0" fails against min 1, so it becomes a usage error.
bool ParseInt(const char* text, long min, long max, long* value) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
    return false;
  *value = v;
  return true;
}

// "host port" into an address; names resolve through the system resolver.
bool ParseAddress(char** argv, SocketAddress* addr) {
  // argv[0] is the host and argv[1] the port; callers check argc first, so both exist.
  long port;
  if (!ParseInt(argv[1], 1, 65535, &port)) return false;
  *addr = SocketAddress(argv[0], static_cast<int>(port), true);
  // A result that is still the any address counts as a bad host, which the callers report as a
  // usage error.
  return !addr->IsAny();
}

// Records what a packet socket receives and how it ends.
class PacketLog : public sigslot::has_slots {
 public:
  // Packets and senders grow in step, so index i of each belongs to the same arrival; TcpEcho
  // matches echoes by index and UdpEcho reads the last entry of both.
  void OnPacket(const char* data, size_t len, const SocketAddress& from,
                AsyncPacketSocket*) {
    packets.emplace_back(data, len);
    senders.push_back(from);
  }
  void OnConnect(AsyncTCPSocket*) { connected = true; }
  // Every close report is counted and only the last error kept, so WaitClose can tell one report
  // from several.
  void OnClose(AsyncTCPSocket*, int err) {
    ++closes;
    close_error = err;
  }
  std::vector<std::string> packets;
  std::vector<SocketAddress> senders;
  bool connected = false;
  int closes = 0;
  int close_error = 0;
};

// A connected TCP packet socket, or null with the reason in *why.
std::unique_ptr<AsyncTCPSocket> ConnectTcp(PhysicalSocketServer* ss,
                                           const SocketAddress& peer,
                                           PacketLog* log, std::string* why) {
  // The signals are connected before Connect, so a completion or failure during the wait below is
  // recorded; log must stay alive as long as the returned socket can fire them.
  std::unique_ptr<AsyncTCPSocket> socket(
      new AsyncTCPSocket(ss->CreateAsyncSocket(SOCK_STREAM)));
  socket->SignalReadPacket.connect(log, &PacketLog::OnPacket);
  socket->SignalConnect.connect(log, &PacketLog::OnConnect);
  socket->SignalClose.connect(log, &PacketLog::OnClose);
  // A connect that is still under way returns below zero with EINPROGRESS or EWOULDBLOCK; only
  // other errors fail right away.
  if (socket->Connect(peer) < 0 && socket->GetError() != EINPROGRESS &&
      socket->GetError() != EWOULDBLOCK) {
    *why = "connect error=" + std::to_string(socket->GetError());
    return nullptr;
  }
  // Waits for either outcome: a close before the connect is reported with its error, and neither
  // within the timeout gives "connect timed out".
  if (!RunUntil(ss, [log] { return log->connected || log->closes > 0; },
                TimeoutMs()) ||
      !log->connected) {
    *why = log->closes ? "connect error=" + std::to_string(log->close_error)
                       : std::string("connect timed out");
    return nullptr;
  }
  return socket;
}

// Bytes depend on position and seed, so consecutive frames differ; for seed 1 the first bytes are
// 7, 38, 69.
std::string Pattern(size_t size, size_t seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 31 + seed * 7) & 0xff);
  return data;
}

int TcpEcho(int argc, char** argv) {
  SocketAddress peer;
  // Needs a host, a port and at least one size.
  if (argc < 3 || !ParseAddress(argv, &peer))
    return Result(kExitUsage, "tcp-echo usage: rt_tool tcp-echo <host> <port> <size>...");
  std::vector<long> sizes;
  for (int i = 2; i < argc; ++i) {
    long size;
    // Sizes up to 1048576 are accepted so oversize frames can be tried; zero is allowed too.
    if (!ParseInt(argv[i], 0, 1 << 20, &size))
      return Result(kExitUsage, "tcp-echo bad size " + std::string(argv[i]));
    sizes.push_back(size);
  }
  PhysicalSocketServer ss;
  PacketLog log;
  std::string why;
  std::unique_ptr<AsyncTCPSocket> socket = ConnectTcp(&ss, peer, &log, &why);
  if (!socket) return Result(kExitFailed, "tcp-echo fail " + why);

  size_t frames = 0, refused = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string data = Pattern(static_cast<size_t>(sizes[i]), i);
    // Send is tried even for an oversize frame; the check below then requires a refusal with
    // EMSGSIZE, not a partial send.
    int sent = socket->Send(data.data(), data.size());
    if (data.size() > AsyncTCPSocket::kMaxPacketSize) {
      if (sent >= 0 || socket->GetError() != EMSGSIZE)
        return Result(kExitFailed, "tcp-echo fail oversize frame " +
                                       std::to_string(data.size()) + " not refused");
      // A refused frame does not advance frames, so the next echo is still expected at
      // log.packets[frames].
      ++refused;
      continue;
    }
    if (sent != static_cast<int>(data.size()))
      return Result(kExitFailed, "tcp-echo fail send error=" +
                                     std::to_string(socket->GetError()));
    // The i-th accepted frame's echo must land at index frames; a close from the peer ends the
    // wait early and then fails as a missing echo.
    size_t want = frames + 1;
    if (!RunUntil(&ss, [&] { return log.packets.size() >= want || log.closes; },
                  TimeoutMs()) ||
        log.packets.size() < want)
      return Result(kExitFailed, "tcp-echo fail no echo of frame " +
                                     std::to_string(i));
    // Byte-for-byte comparison, so an echo that came back split or merged fails here.
    if (log.packets[frames] != data)
      return Result(kExitFailed, "tcp-echo fail frame " + std::to_string(i) +
                                     " came back changed");
    ++frames;
  }
  // Example: sizes 10 70000 20 print "tcp-echo ok 2 refused 1".
  return Result(kExitOk, "tcp-echo ok " + std::to_string(frames) + " refused " +
                             std::to_string(refused));
}

int UdpEcho(int argc, char** argv) {
  SocketAddress peer;
  long count;
  if (argc != 3 || !ParseAddress(argv, &peer) || !ParseInt(argv[2], 1, 10000, &count))
    return Result(kExitUsage, "udp-echo usage: rt_tool udp-echo <host> <port> <count>");
  PhysicalSocketServer ss;
  PacketLog log;
  AsyncUDPSocket socket(ss.CreateAsyncSocket(SOCK_DGRAM));
  socket.SignalReadPacket.connect(&log, &PacketLog::OnPacket);
  if (socket.Bind(SocketAddress(0x7f000001, 0)) < 0)
    return Result(kExitFailed, "udp-echo fail bind error=" +
                                   std::to_string(socket.GetError()));
  // Strictly one datagram at a time: each send waits for its answer, and a lost datagram fails the
  // run after the timeout instead of being resent.
  for (long i = 0; i < count; ++i) {
    std::string data = Pattern(64, static_cast<size_t>(i));
    if (socket.SendTo(data.data(), data.size(), peer) < 0)
      return Result(kExitFailed, "udp-echo fail send error=" +
                                     std::to_string(socket.GetError()));
    size_t want = static_cast<size_t>(i) + 1;
    if (!RunUntil(&ss, [&] { return log.packets.size() >= want; }, TimeoutMs()))
      return Result(kExitFailed, "udp-echo fail no answer to " + std::to_string(i));
    // Only the newest packet is compared; since the wait is for at least want packets, a stray
    // extra datagram shifts back() and fails as changed data or a wrong sender.
    if (log.packets.back() != data)
      return Result(kExitFailed, "udp-echo fail datagram " + std::to_string(i) +
                                     " came back changed");
    // The answer must come from exactly the address and port that were asked for.
    if (!(log.senders.back() == peer))
      return Result(kExitFailed, "udp-echo fail answer from " +
                                     log.senders.back().ToString());
  }
  // count is at least 1, so senders is never empty here.
  return Result(kExitOk, "udp-echo ok " + std::to_string(count) + " from " +
                             log.senders.back().ToString());
}

int WaitClose(int argc, char** argv) {
  SocketAddress peer;
  if (argc != 2 || !ParseAddress(argv, &peer))
    return Result(kExitUsage, "wait-close usage: rt_tool wait-close <host> <port>");
  PhysicalSocketServer ss;
  PacketLog log;
  std::string why;
  std::unique_ptr<AsyncTCPSocket> socket = ConnectTcp(&ss, peer, &log, &why);
  if (!socket) return Result(kExitFailed, "wait-close fail " + why);
  // Measures from the finished connect to the first close report.
  uint64_t start = talk_base::Time64();
  if (!RunUntil(&ss, [&] { return log.closes > 0; }, TimeoutMs()))
    return Result(kExitFailed, "wait-close fail no close");
  uint64_t ms = talk_base::Time64() - start;
  // A second close report would come with the next few events.
  RunUntil(&ss, [] { return false; }, 200);
  std::string line = "wait-close closed error=" + std::to_string(log.close_error) +
                     " count=" + std::to_string(log.closes) +
                     " ms=" + std::to_string(ms);
  // The line is printed either way; more than one close report exits 1.
  return Result(log.closes == 1 ? kExitOk : kExitFailed, line);
}

// Counts what reaches it; message id 1 is posted, 2 delayed, 3 sent, 4 is
// cleared before it can run.
class Counter : public talk_base::MessageHandler {
 public:
  // Id 4 is kept out of handled, so a cleared message that still ran shows up as a stray without
  // upsetting the expected total; id 3 counts in both handled and sends.
  void OnMessage(talk_base::Message* msg) override {
    if (msg->message_id == 4) ++cleared_but_run;
    else ++handled;
    if (msg->message_id == 3) ++sends;
  }
  // Atomic because OnMessage runs on the counter's own thread while Stress polls these from the
  // main thread.
  std::atomic<int> handled{0};
  std::atomic<int> sends{0};
  std::atomic<int> cleared_but_run{0};
};

// Sends to the next thread of the ring from its own thread.
class Sender : public talk_base::MessageHandler {
 public:
  Sender(talk_base::Thread* target, Counter* counter, int count)
      : target_(target), counter_(counter), count_(count) {}
  // Runs on the Sender's own thread; each Send waits for the target thread to handle the message,
  // so each thread in the ring blocks on its neighbour.
  void OnMessage(talk_base::Message*) override {
    for (int i = 0; i < count_; ++i) target_->Send(counter_, 3);
    done = true;
  }
  std::atomic<bool> done{false};

 private:
  talk_base::Thread* target_;
  Counter* counter_;
  int count_;
};

int Stress(int argc, char** argv) {
  long threads_count, messages;
  if (argc != 2 || !ParseInt(argv[0], 2, 64, &threads_count) ||
      !ParseInt(argv[1], 1, 100000, &messages))
    return Result(kExitUsage, "stress usage: rt_tool stress <threads 2-64> <messages>");
  // n is at least 2, so (i + 1) % n never targets a thread itself; with 3 threads, sender 0 feeds
  // thread 1, sender 1 feeds thread 2, and sender 2 feeds thread 0.
  size_t n = static_cast<size_t>(threads_count);
  std::vector<std::unique_ptr<talk_base::Thread>> threads;
  std::vector<std::unique_ptr<Counter>> counters;
  std::vector<std::unique_ptr<Sender>> senders;
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back(new talk_base::Thread);
    counters.emplace_back(new Counter);
  }
  // Sender i pairs thread (i + 1) % n with the counter of the same index, so every counter is
  // reached only on its own thread.
  for (size_t i = 0; i < n; ++i)
    senders.emplace_back(new Sender(threads[(i + 1) % n].get(),
                                    counters[(i + 1) % n].get(),
                                    static_cast<int>(messages)));
  // Threads start only after all handlers exist, because messages are posted to them right after.
  for (auto& t : threads) {
    if (t->Start() != 0) return Result(kExitFailed, "stress fail thread start");
  }
  // A message cleared while it waits never runs.
  for (size_t i = 0; i < n; ++i) {
    // Posted 60 s ahead and cleared at once, so it can only run if Clear failed to drop it;
    // cleared_but_run checks this.
    threads[i]->PostDelayed(60000, counters[i].get(), 4);
    threads[i]->Clear(counters[i].get(), 4);
  }
  // Every thread sends to its neighbour while this thread posts to all.
  for (size_t i = 0; i < n; ++i) threads[i]->Post(senders[i].get());
  for (long m = 0; m < messages; ++m) {
    for (size_t i = 0; i < n; ++i) {
      threads[i]->Post(counters[i].get(), 1);
      // Delayed posts go out for m = 0, 16, 32, ... with a delay of m % 50 ms.
      if (m % 16 == 0) threads[i]->PostDelayed(static_cast<int>(m % 50), counters[i].get(), 2);
    }
  }
  // Example for 100 messages: multiples of 16 below 100 are 0 through 96, which is 7, and (100 +
  // 15) / 16 is also 7. Each counter expects 100 posts, 7 delayed posts and 100 sends from the
  // previous thread's Sender: want is 207.
  int delayed_per_thread = static_cast<int>((messages + 15) / 16);
  int want = static_cast<int>(messages) * 2 + delayed_per_thread;
  uint64_t end = talk_base::Time64() + TimeoutMs();
  for (;;) {
    bool all = true;
    // Equality, not at least, so any extra handled message keeps the loop waiting until the
    // timeout.
    for (size_t i = 0; i < n; ++i) all = all && counters[i]->handled == want;
    if (all) break;
    if (talk_base::Time64() >= end) {
      std::string line = "stress fail handled";
      for (auto& c : counters) line += " " + std::to_string(c->handled.load());
      line += " of " + std::to_string(want);
      return Result(kExitFailed, line);
    }
    // Polls every 5 ms.
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // The threads are stopped before the totals are summed, so no handler runs during the sums; the
  // time Stop takes is reported.
  uint64_t stop_start = talk_base::Time64();
  for (auto& t : threads) t->Stop();
  uint64_t stop_ms = talk_base::Time64() - stop_start;
  int handled = 0, sends = 0, stray = 0;
  for (auto& c : counters) {
    handled += c->handled;
    sends += c->sends;
    stray += c->cleared_but_run;
  }
  // A stray run is only judged after all threads are stopped.
  if (stray != 0) return Result(kExitFailed, "stress fail cleared message ran");
  return Result(kExitOk, "stress ok handled=" + std::to_string(handled) +
                             " sends=" + std::to_string(sends) +
                             " stop_ms=" + std::to_string(stop_ms));
}

int Interfaces(int argc, char**) {
  if (argc != 0) return Result(kExitUsage, "interfaces usage: rt_tool interfaces");
  talk_base::NetworkManager manager;
  std::vector<talk_base::Network*> networks;
  manager.GetNetworks(networks);
  std::string line = "interfaces " + std::to_string(networks.size());
  // One entry per network, in the order GetNetworks gives them.
  for (talk_base::Network* network : networks) line += " " + network->ToString();
  return Result(kExitOk, line);
}

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

// Names are matched exactly; the order only affects the list that Usage prints.
const Command kCommands[] = {
    {"interfaces", Interfaces}, {"tcp-echo", TcpEcho},   {"udp-echo", UdpEcho},
    {"wait-close", WaitClose},  {"stress", Stress},
};

int Usage() {
  std::string line = "usage: rt_tool <command> [args]; commands:";
  for (const Command& c : kCommands) line += std::string(" ") + c.name;
  return Result(kExitUsage, line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  for (const Command& c : kCommands) {
    // Each command gets the words after its name, with argc counting only those.
    if (strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  }
  // An unknown command is a usage error with exit 2.
  return Usage();
}
