/*
 * Runs the ptcp-recv and ptcp-send commands. ParseOptions fills Options, and then a UdpStream
 * binds one nonblocking UDP socket, wraps a PseudoTcp stream around it and drives both from the
 * poll loop in Run on the calling thread. Each command passes a work lambda that Run calls after
 * every stream step. The lambda acts on the readable and writable flags that the stream's
 * callbacks set, and returns whether to go on, finish or fail. The sender locks its peer before
 * connecting, while the receiver locks whoever sent the first accepted segment; both report
 * through Finish using their own start and end clocks.
 */
#include "tools/p2p_tool/ptcp_command.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "p2p/pseudo_tcp.h"
#include "platform/settings.h"
#include "talk/base/byte_order.h"

namespace {

const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;
// Handed to NotifyMTU when each UdpStream is built.
const int kMtuAdvice = 1492;
// 1 MiB, requested for both the receive and send buffers in Bind.
const int kSocketBuffer = 1 << 20;
// Size of the big-endian length that precedes the file bytes on the stream.
const size_t kLengthBytes = 8;

// ---- command line ------------------------------------------------------------

struct Options {
  // -1 means not given, and ParseOptions then refuses the line; 0 is accepted and lets the kernel
  // pick a port, which Bind prints.
  int bind_port = -1;
  bool have_conv = false;
  uint32_t conv = 0;
  bool have_peer = false;
  sockaddr_in peer{};
  std::string file;
};

// Accepts only plain decimal text with nothing after the digits. For example, with max 65535,
// "8080" gives 8080, while "70000", "80x" and "" all give false; strtoull's overflow shows up as
// errno and is refused too.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long* value) {
  // strtoull would accept a sign and negate the value, so "-1" would wrap to a huge number; any
  // leading sign is refused before parsing.
  if (!*text || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno || *end || v > max) return false;
  *value = v;
  return true;
}

// HOST:PORT; HOST is a dotted IPv4 address or a name with an IPv4 address.
bool ParsePeer(const std::string& text, sockaddr_in* addr) {
  // The last colon splits host from port, so "host:9000" gives host "host" and port 9000; a
  // leading colon means an empty host and is refused, as is port 0.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  unsigned long long port;
  if (!ParseNumber(text.c_str() + colon + 1, 65535, &port) || port == 0) return false;
  std::string host = text.substr(0, colon);
  memset(addr, 0, sizeof(*addr));
  addr->sin_family = AF_INET;
  addr->sin_port = htons(static_cast<uint16_t>(port));
  // A dotted address is used as is; otherwise the name is resolved for IPv4 only and the first
  // result is taken.
  if (inet_pton(AF_INET, host.c_str(), &addr->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  addr->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// Takes exactly one positional FILE. A repeated --bind or --conv keeps the last value. For the
// receiver, --peer is not recognised, so it falls to the "--" branch and fails.
bool ParseOptions(int argc, char** argv, bool sender, Options* opts) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Checked before argv[++i], so a flag given last with no value fails instead of reading past
    // argv.
    bool has_value = i + 1 < argc;
    unsigned long long v;
    if (arg == "--bind") {
      if (!has_value || !ParseNumber(argv[++i], 65535, &v)) return false;
      opts->bind_port = static_cast<int>(v);
    } else if (arg == "--conv") {
      if (!has_value || !ParseNumber(argv[++i], 0xffffffffull, &v)) return false;
      opts->conv = static_cast<uint32_t>(v);
      opts->have_conv = true;
    } else if (arg == "--peer" && sender) {
      if (!has_value || !ParsePeer(argv[++i], &opts->peer)) return false;
      opts->have_peer = true;
    } else if (arg.compare(0, 2, "--") == 0 || !opts->file.empty() || arg.empty()) {
      return false;
    } else {
      opts->file = arg;
    }
  }
  // Only the sender needs --peer; the receiver learns its peer from the first segment.
  return opts->bind_port >= 0 && opts->have_conv && !opts->file.empty() &&
         (opts->have_peer || !sender);
}

std::string AddressText(const sockaddr_in& addr) {
  // Stays "?" if inet_ntop fails.
  char ip[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof(ip));
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

// ---- one stream over one UDP socket --------------------------------------------

// Owns the socket and the stream and runs both on the calling thread: it
// waits in poll() for a datagram or the stream's next clock, hands
// datagrams to the stream, runs its clock, and between stream calls lets
// the command read and write (never from inside a callback, which runs
// with the stream's lock held).
class UdpStream : public cricket::IPseudoTcpNotify {
 public:
  // What the work callback returns to Run: keep looping, stop with success, or stop with failure
  // after setting the reason.
  enum Outcome { kContinue, kDone, kFailed };

  // The stream's notify side is this object, so its callbacks set the flags and state below.
  explicit UdpStream(uint32_t conv) : tcp_(this, conv, nullptr) { tcp_.NotifyMTU(kMtuAdvice); }
  ~UdpStream() {
    if (fd_ >= 0) close(fd_);
  }

  cricket::PseudoTcp& tcp() { return tcp_; }
  bool open() const { return open_; }
  bool closed() const { return closed_; }
  bool peer_known() const { return peer_locked_; }
  // PseudoTcp::Now time of the last datagram accepted from the peer; the idle time-out and the
  // receiver's linger both count from it.
  uint32_t last_datagram() const { return last_datagram_; }
  // Set by callbacks; the command clears them when it has acted.
  bool readable = false;
  bool writable = false;

  // The socket must be nonblocking because Drain keeps reading until EAGAIN. The printed port
  // comes from getsockname, so port 0 reports the kernel's choice.
  bool Bind(int port, std::string* why) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Fail(why, "socket");
    int size = kSocketBuffer;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0)
      return Fail(why, "bind port " + std::to_string(port));
    socklen_t len = sizeof(local);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
    printf("listening on port %u\n", ntohs(local.sin_port));
    fflush(stdout);
    return true;
  }

  // From now on only this address is heard and answered.
  bool LockPeer(const sockaddr_in& peer, std::string* why) {
    peer_ = peer;
    // A connected UDP socket lets TcpWritePacket use plain send. It also surfaces ICMP refusals as
    // ECONNREFUSED, which TcpWritePacket and Drain both pass over.
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer_), sizeof(peer_)) < 0)
      return Fail(why, "connect to " + AddressText(peer_));
    peer_locked_ = true;
    return true;
  }

  // Runs until work() or the stream ends it; work() runs after every
  // stream call. While no command has finished, the idle time-out applies.
  bool Run(const std::function<Outcome(uint32_t now)>& work, bool* idle_expired,
           std::string* why) {
    // Read once per Run, in milliseconds.
    const long idle_ms = static_cast<long>(vexa::settings::p2p_tool_idle_timeout_ms());
    // Reset so the idle time counts from the start of Run, not from construction.
    last_datagram_ = cricket::PseudoTcp::Now();
    *idle_expired = false;
    for (;;) {
      uint32_t now = cricket::PseudoTcp::Now();
      long timeout;
      // The result is also kept in clock_running_, so the sender's work can tell when its closing
      // stream no longer wants a clock.
      clock_running_ = tcp_.GetNextClock(now, &timeout);
      // Due timers fire before work runs. The loop then starts over because NotifyClock may set
      // another timer that is already due.
      if (clock_running_ && timeout <= 0) {
        tcp_.NotifyClock(now);
        continue;
      }
      Outcome outcome = work(now);
      if (outcome != kContinue) return outcome == kDone;
      // Checked after work so that work sees the stream's last state first; the receiver can still
      // complete its file from data read in that same call.
      if (closed_) {
        *why = "stream closed (error " + std::to_string(close_error_) + ")";
        return false;
      }
      // Unsigned subtraction survives the 32-bit ms clock wrapping. For example, with idle_ms
      // 30000 and the last datagram at 1000, now 25000 gives a 6000 ms wait and now 31000 gives 0,
      // which expires.
      long wait = idle_ms - static_cast<long>(now - last_datagram_);
      if (wait <= 0) {
        *idle_expired = true;
        *why = "nothing moved for " + std::to_string(idle_ms) + " ms";
        return false;
      }
      // What work() did may have set a timer; ask again before waiting.
      if (tcp_.GetNextClock(now, &timeout)) wait = std::min(wait, std::max(timeout, 0L));
      pollfd p{fd_, POLLIN, 0};
      int n = poll(&p, 1, static_cast<int>(wait));
      // An interrupted poll just goes round again.
      if (n < 0 && errno != EINTR) return Fail(why, "poll");
      if (n > 0 && !Drain(why)) return false;
    }
  }

  bool clock_running() const { return clock_running_; }

  // ---- the stream's notify side ----
  void OnTcpOpen(cricket::PseudoTcp*) override { open_ = writable = true; }
  void OnTcpReadable(cricket::PseudoTcp*) override { readable = true; }
  void OnTcpWritable(cricket::PseudoTcp*) override { writable = true; }
  void OnTcpClosed(cricket::PseudoTcp*, int error) override {
    closed_ = true;
    close_error_ = error;
  }
  // Errors meaning "not now" or "nobody there" are reported as success, so the stream counts the
  // segment as sent and its own retransmission covers the loss.
  WriteResult TcpWritePacket(cricket::PseudoTcp*, const char* buffer, size_t len) override {
    // A listener that has not yet received any segment has no address to answer.
    if (!peer_locked_ && !have_tentative_) return WR_FAIL;
    const sockaddr_in& to = peer_locked_ ? peer_ : tentative_;
    ssize_t sent = peer_locked_ ? send(fd_, buffer, len, 0)
                                : sendto(fd_, buffer, len, 0,
                                         reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (sent >= 0) return WR_SUCCESS;
    switch (errno) {
      case EMSGSIZE:
        return WR_TOO_LARGE;
      case EAGAIN:
      case ENOBUFS:
      case ECONNREFUSED:  // nobody there yet: the stream sends again
      case EHOSTUNREACH:
      case ENETUNREACH:
        return WR_SUCCESS;
      default:
        fprintf(stderr, "send to %s: %s\n", AddressText(to).c_str(), strerror(errno));
        return WR_FAIL;
    }
  }

 private:
  // Must be called straight after the failing call, before anything else can change errno.
  bool Fail(std::string* why, const std::string& what) {
    *why = what + ": " + strerror(errno);
    return false;
  }

  // Hands every waiting datagram to the stream.
  bool Drain(std::string* why) {
    for (;;) {
      sockaddr_in from{};
      socklen_t from_len = sizeof(from);
      ssize_t n = recvfrom(fd_, buffer_, sizeof(buffer_), 0,
                           reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) {
        // A refused earlier datagram shows up here; the stream resends.
        if (errno == ECONNREFUSED || errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        return Fail(why, "receive");
      }
      if (peer_locked_) {
        // Datagrams from anyone else are dropped and do not reset the idle clock.
        if (from.sin_addr.s_addr != peer_.sin_addr.s_addr || from.sin_port != peer_.sin_port)
          continue;
        last_datagram_ = cricket::PseudoTcp::Now();
        tcp_.NotifyPacket(buffer_, static_cast<size_t>(n));
        continue;
      }
      // A listener answers whoever sends the first segment of its
      // conversation; anything else leaves it listening.
      tentative_ = from;
      have_tentative_ = true;
      bool taken = tcp_.NotifyPacket(buffer_, static_cast<size_t>(n));
      // Only a segment that moves the stream out of TCP_LISTEN binds the peer. A rejected one
      // clears the tentative address, so nothing more is sent to that address.
      if (taken && tcp_.State() != cricket::PseudoTcp::TCP_LISTEN) {
        last_datagram_ = cricket::PseudoTcp::Now();
        fprintf(stderr, "peer %s\n", AddressText(from).c_str());
        if (!LockPeer(from, why)) return false;
      } else {
        have_tentative_ = false;
      }
    }
  }

  cricket::PseudoTcp tcp_;
  int fd_ = -1;
  sockaddr_in peer_{}, tentative_{};
  bool peer_locked_ = false, have_tentative_ = false;
  bool open_ = false, closed_ = false, clock_running_ = true;
  int close_error_ = 0;
  uint32_t last_datagram_ = 0;
  // 64 KiB, enough for any UDP payload.
  char buffer_[65536];
};

// end - start is computed in 32 bits before dividing. For example, start 1000 and end 3500 print
// "seconds 2.500". It prints on failure as well.
int Finish(int code, uint64_t bytes, uint32_t start, uint32_t end) {
  printf("bytes %llu seconds %.3f\n", static_cast<unsigned long long>(bytes),
         static_cast<uint32_t>(end - start) / 1000.0);
  fflush(stdout);
  return code;
}

int Usage(const char* line) {
  fprintf(stderr, "usage: %s\n", line);
  return kExitUsage;
}

}  // namespace

int PtcpRecvCommand(int argc, char** argv) {
  Options opts;
  if (!ParseOptions(argc, argv, false, &opts))
    return Usage("p2p_tool ptcp-recv --bind PORT --conv N FILE");
  const std::string part = opts.file + ".part";
  // Opened before any network work, so a path that cannot be written fails with exit 2 before a
  // socket is bound.
  int out = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    fprintf(stderr, "ptcp-recv: %s: %s\n", part.c_str(), strerror(errno));
    return kExitUsage;
  }

  UdpStream stream(opts.conv);
  std::string why;
  // start is moved forward once the peer is known, so the printed time leaves out the wait for the
  // sender.
  uint32_t start = cricket::PseudoTcp::Now(), end = start;
  unsigned char header[kLengthBytes];
  size_t header_have = 0;
  uint64_t length = 0, received = 0;
  bool complete = false, started = false, file_ok = true;
  const uint32_t linger = static_cast<uint32_t>(vexa::settings::p2p_tool_linger_ms());
  std::vector<char> buf(65536);

  // Parses the stream as an 8-byte length followed by that many file bytes. The header may arrive
  // split across any number of Recv calls.
  auto work = [&](uint32_t now) -> UdpStream::Outcome {
    if (!started && stream.peer_known()) {
      started = true;
      start = now;
    }
    // The flag is cleared before reading, and Recv is repeated until it returns nothing, so data
    // that arrives later raises the flag again.
    if (stream.readable) {
      stream.readable = false;
      int n;
      while ((n = stream.tcp().Recv(buf.data(), buf.size())) > 0) {
        const char* p = buf.data();
        size_t left = static_cast<size_t>(n);
        // Leaves the loop either with the header complete or with this chunk used up. While the
        // header is incomplete, left is 0, so take below is 0.
        while (header_have < kLengthBytes && left > 0) {
          header[header_have++] = static_cast<unsigned char>(*p++);
          --left;
          if (header_have == kLengthBytes)
            length = talk_base::GetBE64(header);
        }
        // Capped at what the header announced, so bytes beyond it are dropped. For example, with
        // length 10, received 6 and 8 bytes left, take is 4.
        size_t take = static_cast<size_t>(std::min<uint64_t>(left, length - received));
        if (header_have == kLengthBytes && take > 0 && file_ok) {
          for (size_t off = 0; off < take;) {
            ssize_t w = write(out, p + off, take - off);
            if (w < 0) {
              why = part + ": " + strerror(errno);
              file_ok = false;
              return UdpStream::kFailed;
            }
            off += static_cast<size_t>(w);
          }
        }
        received += take;
      }
    }
    // A zero-length file completes as soon as its header arrives. The .part file is renamed onto
    // FILE only after its descriptor is closed.
    if (!complete && header_have == kLengthBytes && received == length) {
      complete = true;
      end = now;
      if (close(out) != 0 || rename(part.c_str(), opts.file.c_str()) != 0) {
        why = opts.file + ": " + strerror(errno);
        // Marked closed so the failure path after Run does not close it a second time.
        out = -1;
        return UdpStream::kFailed;
      }
      out = -1;
    }
    // Once complete, keep answering until the sender is quiet, so that it
    // hears the last acknowledgement even when one was lost.
    if (complete && static_cast<uint32_t>(now - stream.last_datagram()) >= linger)
      return UdpStream::kDone;
    return UdpStream::kContinue;
  };

  bool idle = false;
  bool ok = stream.Bind(opts.bind_port, &why) && stream.Run(work, &idle, &why);
  // A complete file stays complete whatever happened after it.
  if (complete) return Finish(kExitOk, received, start, end);
  // On any failure the partial file is removed.
  if (out >= 0) close(out);
  unlink(part.c_str());
  if (ok) why = "stream ended early";
  fprintf(stderr, "ptcp-recv: %s\n", why.c_str());
  return Finish(kExitFailed, received, start, cricket::PseudoTcp::Now());
}

int PtcpSendCommand(int argc, char** argv) {
  Options opts;
  if (!ParseOptions(argc, argv, true, &opts))
    return Usage("p2p_tool ptcp-send --bind PORT --peer HOST:PORT --conv N FILE");
  // Only a regular file is accepted, because st_size must give the length written in the header up
  // front.
  int in = open(opts.file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "ptcp-send: %s: %s\n", opts.file.c_str(),
            in < 0 ? strerror(errno) : "not a regular file");
    if (in >= 0) close(in);
    return kExitUsage;
  }
  const uint64_t length = static_cast<uint64_t>(st.st_size);

  UdpStream stream(opts.conv);
  std::string why;
  // Starts holding just the 8-byte header. pending_off counts how much of pending the stream has
  // taken.
  std::vector<char> pending(kLengthBytes);
  size_t pending_off = 0;
  talk_base::SetBE64(pending.data(), length);
  uint64_t file_read = 0, file_sent = 0;
  bool closing = false;
  uint32_t start = cricket::PseudoTcp::Now();

  auto work = [&](uint32_t now) -> UdpStream::Outcome {
    // Feeds the stream until Send refuses, then waits for OnTcpWritable to set writable again.
    while (stream.open() && stream.writable && !closing) {
      if (pending_off == pending.size()) {
        if (file_read == length) {
          // Everything is queued: a graceful close ends the clock once all
          // of it has been acknowledged.
          stream.tcp().Close(false);
          closing = true;
          break;
        }
        pending.resize(65536);
        ssize_t n = read(in, pending.data(), pending.size());
        if (n <= 0) {
          // A read that ends before length bytes means the file shrank after fstat.
          why = opts.file + ": " + (n < 0 ? strerror(errno) : "shorter than it was");
          return UdpStream::kFailed;
        }
        pending.resize(static_cast<size_t>(n));
        pending_off = 0;
        file_read += static_cast<uint64_t>(n);
      }
      // True while the header is still going out, so its 8 bytes are left out of file_sent. For
      // example, a 100-byte file ends with file_sent 100, not 108.
      bool header = file_read == 0;
      int n = stream.tcp().Send(pending.data() + pending_off, pending.size() - pending_off);
      if (n <= 0) {
        stream.writable = false;  // until the stream says there is room
        break;
      }
      pending_off += static_cast<size_t>(n);
      if (!header) file_sent += static_cast<uint64_t>(n);
    }
    // After Close(false), a stream that no longer wants a clock is taken as finished. A stream
    // reported closed is instead left to Run's closed check, which fails.
    if (closing && !stream.clock_running() && !stream.closed()) return UdpStream::kDone;
    return UdpStream::kContinue;
  };

  bool idle = false;
  // The peer is locked before Connect, so the first segment goes out with send to that address.
  bool ok = stream.Bind(opts.bind_port, &why) && stream.LockPeer(opts.peer, &why);
  if (ok) {
    // Restarted here so the printed time leaves out binding.
    start = cricket::PseudoTcp::Now();
    stream.tcp().Connect();
    ok = stream.Run(work, &idle, &why);
  }
  close(in);
  if (ok) return Finish(kExitOk, file_sent, start, cricket::PseudoTcp::Now());
  fprintf(stderr, "ptcp-send: %s\n", why.c_str());
  return Finish(kExitFailed, file_sent, start, cricket::PseudoTcp::Now());
}
