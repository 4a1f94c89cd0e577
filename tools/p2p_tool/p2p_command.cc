/*
 * Implements p2p-recv and p2p-send, which run as two processes and move one file over a P2P
 * transport channel with a PseudoTcp stream on top. Each end appends the transport's messages to
 * its --local file as XML lines. Every kPollMs it reads new complete lines from the peer's
 * --remote file and hands them to the transport. All work runs on one AutoThread: MSG_POLL reads
 * candidates, starts the sender's stream once the channel is writable and watches the idle
 * timeout. MSG_CLOCK drives the stream's timers. Each message and each received packet ends in
 * AfterStream, which moves file bytes. The stream carries an 8-byte big-endian length followed by
 * the file; the receiver writes FILE.part and renames it to FILE once length bytes have arrived.
 */
#include "tools/p2p_tool/p2p_command.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "p2p/basic_port_allocator.h"
#include "p2p/p2p_transport.h"
#include "p2p/pseudo_tcp.h"
#include "p2p/transport_channel_proxy.h"
#include "platform/settings.h"
#include "talk/base/byte_order.h"
#include "talk/base/network.h"
#include "talk/base/thread.h"
#include "xmpp/xml_element.h"

namespace {

const int kExitOk = 0;
const int kExitFailed = 1;
// Also returned when the input or the .part file cannot be opened at start.
const int kExitUsage = 2;
const int kMtuAdvice = 1492;
// Size of the big-endian length that precedes the file on the stream.
const size_t kLengthBytes = 8;
// How often the peer's candidate file is read (ms).
const int kPollMs = 50;
const char kChannelName[] = "data";

struct Options {
  std::string local;
  std::string remote;
  bool have_conv = false;
  uint32_t conv = 0;
  // Host order, so Prepare can read the first octet as ip >> 24; the default is 127.0.0.1.
  uint32_t ip = 0x7F000001;
  std::string file;
};

// Flags may come in any order, with exactly one bare argument taken as the file. A second bare
// argument, an unknown flag, an empty argument, or a flag with no value after it gives false.
// Success also needs --local, --remote, --conv and the file, with different local and remote
// paths, since a shared file would mix both ends' lines.
bool ParseOptions(int argc, char** argv, Options* opts) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--local" && has_value) {
      opts->local = argv[++i];
    } else if (arg == "--remote" && has_value) {
      opts->remote = argv[++i];
    } else if (arg == "--conv" && has_value) {
      const char* text = argv[++i];
      char* end = nullptr;
      errno = 0;
      unsigned long long v = strtoull(text, &end, 10);
      // strtoull would take "-1" as a wrapped huge value, so a leading '-' is refused. Empty text,
      // trailing characters, overflow (errno) or anything above 32 bits also fail; "42" gives conv
      // 42 and "4294967296" is refused.
      if (!*text || *text == '-' || errno || *end || v > 0xffffffffull)
        return false;
      opts->conv = static_cast<uint32_t>(v);
      opts->have_conv = true;
    } else if (arg == "--ip" && has_value) {
      in_addr addr;
      if (inet_pton(AF_INET, argv[++i], &addr) != 1) return false;
      opts->ip = ntohl(addr.s_addr);
    } else if (arg.compare(0, 2, "--") == 0 || arg.empty() ||
               !opts->file.empty()) {
      return false;
    } else {
      opts->file = arg;
    }
  }
  return !opts->local.empty() && !opts->remote.empty() && opts->have_conv &&
         !opts->file.empty() && opts->local != opts->remote;
}

// The one interface the command gathers on.
class OneNetwork : public talk_base::NetworkManager {
 public:
  // A single network under a fixed name, so the allocator gathers candidates only on the chosen
  // address.
  explicit OneNetwork(uint32_t ip) : network_("p2p_tool", ip) {}
  void GetNetworks(std::vector<talk_base::Network*>& networks) override {
    networks.push_back(&network_);
  }

 private:
  talk_base::Network network_;
};

// One end: the transport, its one channel and the stream on top, all on
// the calling thread, which runs the transport's signalling and channel
// work alike. Stream callbacks only note what happened; the file work runs
// between stream calls (the stream holds its lock during callbacks).
class P2pEnd : public talk_base::MessageHandler,
               public sigslot::has_slots,
               public cricket::IPseudoTcpNotify {
 public:
  enum { MSG_POLL = 1, MSG_CLOCK = 2 };

  // Members are built in declaration order, so thread_ and allocator_ exist before the transport
  // that is given them.
  P2pEnd(const Options& opts, bool sender)
      : opts_(opts),
        sender_(sender),
        networks_(opts.ip),
        allocator_(&networks_),
        transport_(new cricket::P2PTransport(&thread_, nullptr, &allocator_)),
        proxy_(new cricket::TransportChannelProxy(kChannelName, "p2p_tool")),
        tcp_(this, opts.conv, nullptr),
        stanza_(buzz::QName(true, "jabber:client", "iq")) {
    tcp_.NotifyMTU(kMtuAdvice);
  }
  // Resets the proxy and then the transport, then drops any MSG_POLL or MSG_CLOCK still queued on
  // thread_ for this handler.
  ~P2pEnd() override {
    proxy_.reset();
    transport_.reset();
    thread_.Clear(this);
  }

  // Runs until the file is across (true) or the end failed (why_).
  bool Run() {
    // Opening with "w" empties the local candidate file. The peer then sees it shrink and throws
    // away what it had read from a former run.
    FILE* local = fopen(opts_.local.c_str(), "w");
    if (local == nullptr) return Fail(opts_.local + ": " + strerror(errno));
    fclose(local);
    transport_->SignalRequestSignaling.connect(this, &P2pEnd::OnRequestSignaling);
    transport_->SignalTransportMessage.connect(this, &P2pEnd::OnTransportMessage);
    proxy_->SignalReadPacket.connect(this, &P2pEnd::OnReadPacket);
    proxy_->SignalBestConnectChanged.connect(this, &P2pEnd::OnBest);
    proxy_->SetImplementation(transport_->CreateChannel(kChannelName, "p2p_tool"));
    transport_->ConnectChannels();
    // Starting last_packet_ at now makes the idle timeout count from the start even if no packet
    // ever arrives.
    last_packet_ = start_ = cricket::PseudoTcp::Now();
    thread_.Post(this, MSG_POLL);
    while (!finished_) thread_.ProcessMessages(100);
    return why_.empty();
  }

  const std::string& why() const { return why_; }
  uint64_t bytes() const { return bytes_; }
  uint32_t start() const { return start_; }
  uint32_t end() const { return end_; }

  // The sender's input, the receiver's output (its .part file).
  int fd = -1;
  uint64_t length = 0;

  void OnMessage(talk_base::Message* msg) override {
    uint32_t now = cricket::PseudoTcp::Now();
    if (msg->message_id == MSG_POLL) {
      ReadRemoteCandidates();
      // Only the sender opens the stream, and only once, after the channel first reports writable;
      // the receiver's stream opens on the sender's packets.
      if (sender_ && !connected_ && proxy_->writable()) {
        connected_ = true;
        start_ = now;
        tcp_.Connect();
      }
      const uint32_t idle =
          static_cast<uint32_t>(vexa::settings::p2p_tool_idle_timeout_ms());
      // Unsigned subtraction keeps the elapsed time right across a wrap of the 32-bit millisecond
      // clock.
      if (!finished_ && now - last_packet_ >= idle)
        Fail("nothing moved for " + std::to_string(idle) + " ms");
      if (!finished_) thread_.PostDelayed(kPollMs, this, MSG_POLL);
    } else if (msg->message_id == MSG_CLOCK) {
      tcp_.NotifyClock(now);
    }
    AfterStream(now);
  }

  // ---- the stream's notify side ----
  void OnTcpOpen(cricket::PseudoTcp*) override { open_ = writable_ = true; }
  void OnTcpReadable(cricket::PseudoTcp*) override { readable_ = true; }
  void OnTcpWritable(cricket::PseudoTcp*) override { writable_ = true; }
  void OnTcpClosed(cricket::PseudoTcp*, int error) override {
    closed_ = true;
    close_error_ = error;
  }
  WriteResult TcpWritePacket(cricket::PseudoTcp*, const char* buffer,
                             size_t len) override {
    if (proxy_->SendPacket(buffer, len) >= 0) return WR_SUCCESS;
    switch (proxy_->GetError()) {
      case EMSGSIZE:
        return WR_TOO_LARGE;
      case EWOULDBLOCK:  // no path yet, or for now: the stream sends again
        return WR_SUCCESS;
      default:
        return WR_FAIL;
    }
  }

 private:
  // Keeps only the first reason. It returns false so that Run can return Fail(...) directly.
  bool Fail(const std::string& why) {
    if (why_.empty()) why_ = why;
    finished_ = true;
    end_ = cricket::PseudoTcp::Now();
    return false;
  }

  // Signalling is reported ready at once because candidates travel through the files.
  void OnRequestSignaling(cricket::Transport* t) { t->OnSignalingReady(); }

  void OnTransportMessage(cricket::Transport*,
                          const std::vector<buzz::XmlElement*>& elems) {
    // The file is opened and closed per call, so each batch reaches the peer's reads as whole
    // lines. Every element is deleted here, even when the file could not be opened.
    FILE* out = fopen(opts_.local.c_str(), "a");
    for (buzz::XmlElement* elem : elems) {
      if (out != nullptr) fprintf(out, "%s\n", elem->ToString().c_str());
      delete elem;
    }
    if (out == nullptr || fclose(out) != 0)
      Fail(opts_.local + ": " + strerror(errno));
  }

  // Hands every complete new line of the peer's file to the transport.
  void ReadRemoteCandidates() {
    FILE* in = fopen(opts_.remote.c_str(), "r");
    if (in == nullptr) return;  // the peer has not started yet
    struct stat st;
    // For example, after 300 bytes were read, a 0-byte file means the peer reopened it with "w".
    if (fstat(fileno(in), &st) == 0 &&
        static_cast<size_t>(st.st_size) < remote_offset_) {
      // The peer started afresh and emptied its file: what was read before
      // is a former run's.
      remote_offset_ = 0;
      remote_text_.clear();
    }
    // Reading starts at remote_offset_; a last line without its newline stays in remote_text_
    // until a later poll completes it.
    if (fseek(in, static_cast<long>(remote_offset_), SEEK_SET) == 0) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), in)) > 0) {
        remote_text_.append(buf, n);
        remote_offset_ += n;
      }
    }
    fclose(in);
    size_t nl;
    while ((nl = remote_text_.find('\n')) != std::string::npos) {
      std::string line = remote_text_.substr(0, nl);
      remote_text_.erase(0, nl + 1);
      std::unique_ptr<buzz::XmlElement> elem(buzz::XmlElement::FromString(line));
      // A refused line is reported and dropped, not tried again.
      if (!elem || !transport_->OnTransportMessage(elem.get(), &stanza_))
        fprintf(stderr, "refused candidates: %s\n", line.c_str());
    }
  }

  void OnReadPacket(cricket::TransportChannel*, const char* data, size_t len) {
    // Every packet restarts both the idle timeout and the receiver's linger.
    last_packet_ = cricket::PseudoTcp::Now();
    tcp_.NotifyPacket(data, len);
    AfterStream(last_packet_);
  }

  void OnBest(std::string text) {
    printf("best %s\n", text.c_str());
    fflush(stdout);
  }

  // The file work, then the stream's next clock.
  void AfterStream(uint32_t now) {
    if (!finished_) {
      if (sender_) {
        SendFile(now);
      } else {
        ReceiveFile(now);
      }
      if (closed_ && !finished_)
        Fail("stream closed (error " + std::to_string(close_error_) + ")");
    }
    // Clearing first keeps at most one MSG_CLOCK queued. When GetNextClock reports false the
    // stream needs no more clocks and none is posted.
    thread_.Clear(this, MSG_CLOCK);
    long delay;
    clock_running_ = tcp_.GetNextClock(now, &delay);
    if (clock_running_ && !finished_)
      thread_.PostDelayed(static_cast<int>(std::max(delay, 0L)), this, MSG_CLOCK);
  }

  void SendFile(uint32_t now) {
    // The length header is queued once, as the first pending bytes. data_started_ keeps those 8
    // bytes out of bytes_. For a 10-byte file: the 8 header bytes go first, then read() returns
    // 10, so read_ = 10 and bytes_ reaches 10 once they are sent; on the next round read_ ==
    // length and the stream is closed. An empty file closes right after the header.
    if (pending_.empty() && !header_queued_) {
      pending_.resize(kLengthBytes);
      talk_base::SetBE64(pending_.data(), length);
      header_queued_ = true;
    }
    while (open_ && writable_ && !closing_) {
      if (pending_off_ == pending_.size()) {
        if (read_ == length) {
          // Everything is queued: a graceful close ends the clock once all
          // of it has been acknowledged.
          tcp_.Close(false);
          closing_ = true;
          break;
        }
        pending_.resize(65536);
        // Returning 0 before read_ reaches length means the file got shorter than the size taken
        // from fstat.
        ssize_t n = read(fd, pending_.data(), pending_.size());
        if (n <= 0) {
          Fail(opts_.file + ": " + (n < 0 ? strerror(errno) : "shorter than it was"));
          return;
        }
        pending_.resize(static_cast<size_t>(n));
        pending_off_ = 0;
        read_ += static_cast<uint64_t>(n);
        data_started_ = true;
      }
      int n = tcp_.Send(pending_.data() + pending_off_,
                        pending_.size() - pending_off_);
      if (n <= 0) {
        writable_ = false;  // until the stream says there is room
        break;
      }
      pending_off_ += static_cast<size_t>(n);
      if (data_started_) bytes_ += static_cast<uint64_t>(n);
    }
    long ignored;
    // The send is finished once the closing stream needs no more clocks. A stream that reported
    // itself closed is left to AfterStream, which fails it.
    if (closing_ && !tcp_.GetNextClock(now, &ignored) && !closed_) {
      finished_ = true;
      end_ = now;
    }
  }

  void ReceiveFile(uint32_t now) {
    if (readable_) {
      readable_ = false;
      char buf[65536];
      int n;
      while ((n = tcp_.Recv(buf, sizeof(buf))) > 0) {
        if (!started_) {
          started_ = true;
          start_ = now;
        }
        const char* p = buf;
        size_t left = static_cast<size_t>(n);
        // The first 8 stream bytes fill header_, possibly over several Recv calls; length is set
        // only once all 8 are in.
        while (header_have_ < kLengthBytes && left > 0) {
          header_[header_have_++] = static_cast<unsigned char>(*p++);
          --left;
          if (header_have_ == kLengthBytes)
            length = talk_base::GetBE64(header_);
        }
        // Bytes past length are not written. For example, length 10, bytes_ 6 and left 8 give take
        // 4. While the header is still incomplete, left is 0.
        size_t take = static_cast<size_t>(std::min<uint64_t>(left, length - bytes_));
        for (size_t off = 0; off < take;) {
          ssize_t w = write(fd, p + off, take - off);
          if (w < 0) {
            Fail(opts_.file + ".part: " + strerror(errno));
            return;
          }
          off += static_cast<size_t>(w);
        }
        bytes_ += take;
      }
    }
    // fd is set to -1 before the close, which tells P2pRecvCommand that the complete step was
    // reached. The rename turns the .part file into FILE.
    if (!complete_ && header_have_ == kLengthBytes && bytes_ == length) {
      complete_ = true;
      end_ = now;
      int out = fd;
      fd = -1;
      if (close(out) != 0 ||
          rename((opts_.file + ".part").c_str(), opts_.file.c_str()) != 0) {
        Fail(opts_.file + ": " + strerror(errno));
        return;
      }
    }
    // Once complete, keep answering until the sender is quiet, so that it
    // hears the last acknowledgement even when one was lost.
    const uint32_t linger =
        static_cast<uint32_t>(vexa::settings::p2p_tool_linger_ms());
    // now - last_packet_ is unsigned, as in the idle check.
    if (complete_ && now - last_packet_ >= linger) finished_ = true;
  }

  Options opts_;
  bool sender_;
  talk_base::AutoThread thread_;
  OneNetwork networks_;
  cricket::BasicPortAllocator allocator_;
  std::unique_ptr<cricket::P2PTransport> transport_;
  std::unique_ptr<cricket::TransportChannelProxy> proxy_;
  cricket::PseudoTcp tcp_;
  buzz::XmlElement stanza_;

  // Bytes of the peer's file read so far, and those not yet a whole line.
  size_t remote_offset_ = 0;
  std::string remote_text_;
  bool finished_ = false;
  std::string why_;
  bool connected_ = false;
  bool open_ = false, readable_ = false, writable_ = false, closed_ = false;
  bool clock_running_ = true;
  int close_error_ = 0;
  // Milliseconds from PseudoTcp::Now. The sender resets start_ when it connects and the receiver
  // when its first bytes arrive; end_ is set on completion or failure.
  uint32_t start_ = 0, end_ = 0, last_packet_ = 0;
  uint64_t bytes_ = 0;
  // Sender.
  std::vector<char> pending_;
  size_t pending_off_ = 0;
  bool header_queued_ = false, data_started_ = false, closing_ = false;
  uint64_t read_ = 0;
  // Receiver.
  unsigned char header_[kLengthBytes];
  size_t header_have_ = 0;
  bool started_ = false, complete_ = false;
};

int Finish(int code, const P2pEnd& end) {
  printf("bytes %llu seconds %.3f\n", static_cast<unsigned long long>(end.bytes()),
         static_cast<uint32_t>(end.end() - end.start()) / 1000.0);
  fflush(stdout);
  return code;
}

// Options and the loopback rule shared by both commands; 0 when fine.
int Prepare(int argc, char** argv, const char* usage, Options* opts) {
  if (!ParseOptions(argc, argv, opts)) {
    fprintf(stderr, "usage: %s\n", usage);
    return kExitUsage;
  }
  // Any 127.x.x.x address counts as loopback.
  if ((opts->ip >> 24) == 127 && !vexa::settings::p2p_allow_loopback()) {
    fprintf(stderr, "%s: a loopback address needs VEXA_P2P_ALLOW_LOOPBACK=1\n",
            argv[0]);
    return kExitUsage;
  }
  return 0;
}

}  // namespace

int P2pRecvCommand(int argc, char** argv) {
  Options opts;
  if (int code = Prepare(argc, argv,
                         "p2p_tool p2p-recv --local FILE --remote FILE --conv N "
                         "[--ip A.B.C.D] OUT",
                         &opts))
    return code;
  const std::string part = opts.file + ".part";
  P2pEnd end(opts, false);
  // O_TRUNC empties a .part file left over from an earlier run.
  end.fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (end.fd < 0) {
    fprintf(stderr, "p2p-recv: %s: %s\n", part.c_str(), strerror(errno));
    return kExitUsage;
  }
  bool ok = end.Run();
  struct stat st;
  // A complete file stays complete whatever happened after it.
  if (end.fd < 0 && stat(opts.file.c_str(), &st) == 0) return Finish(kExitOk, end);
  if (end.fd >= 0) close(end.fd);
  unlink(part.c_str());
  fprintf(stderr, "p2p-recv: %s\n", ok ? "stream ended early" : end.why().c_str());
  return Finish(kExitFailed, end);
}

int P2pSendCommand(int argc, char** argv) {
  Options opts;
  if (int code = Prepare(argc, argv,
                         "p2p_tool p2p-send --local FILE --remote FILE --conv N "
                         "[--ip A.B.C.D] IN",
                         &opts))
    return code;
  P2pEnd end(opts, true);
  end.fd = open(opts.file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // The length sent comes from st_size, so anything other than a regular file is refused.
  if (end.fd < 0 || fstat(end.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "p2p-send: %s: %s\n", opts.file.c_str(),
            end.fd < 0 ? strerror(errno) : "not a regular file");
    if (end.fd >= 0) close(end.fd);
    return kExitUsage;
  }
  // The length is fixed here. If the file later shrinks, SendFile fails when read() returns 0
  // early.
  end.length = static_cast<uint64_t>(st.st_size);
  bool ok = end.Run();
  close(end.fd);
  if (ok) return Finish(kExitOk, end);
  fprintf(stderr, "p2p-send: %s\n", end.why().c_str());
  return Finish(kExitFailed, end);
}
