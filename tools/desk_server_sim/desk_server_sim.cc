// desk_server_sim: a test desktop server for the viewer's LAN protocol.
//
// It answers the reachability probe and the authentication on its port,
// accepts the session's connections on the video port in the viewer's order
// (control, video 0, video 1 with two bands, command read and command write
// with the command channel) and the audio connection on the audio port, then
// streams pre-made video and audio packets, command-channel pings and
// control bytes. Every message it receives is printed as one event line on
// standard output (and appended to --log), so a test can follow the session.
// It can also misbehave on demand, and answer the broadcast probe of a
// discovery sweep. Run with --help for the options.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/desk_media/desk_media.h"
#include "viewer/lan_protocol.h"

using namespace lan_protocol;

namespace {

// Printed by --help. The event names it lists are the ones event() emits below.
const char kUsage[] =
    "usage: desk_server_sim [options]\n"
    "\n"
    "Plays a desktop server's side of the LAN protocol. Prints one event line per\n"
    "thing it sees on standard output (flushed at once) and, with --log, appends the\n"
    "same lines to a file. The first line is\n"
    "  ready addr=<a> port=<p> vport=<v> aport=<a>\n"
    "once every port listens (0 given = a free port chosen by the system).\n"
    "\n"
    "Addresses and identity:\n"
    "  --addr A              listen address (127.0.0.1)\n"
    "  --port N              probe and authentication port (6783; 0 = any free)\n"
    "  --vport N             control/video/command port (port+1; 0 with --port 0 = any)\n"
    "  --aport N             audio port (port+2; likewise)\n"
    "  --name TEXT           computer name in the probe reply (desk-server-sim)\n"
    "  --uid HEX32           identity in the probe reply (none: no extension sent)\n"
    "  --udp-probe           also answer probe datagrams on UDP port <port> of every\n"
    "                        address (broadcasts too) with the 136-byte server\n"
    "                        information datagram, sent back to the sender\n"
    "  --log FILE            also append event lines to FILE\n"
    "\n"
    "Authentication answer:\n"
    "  --digest HEX40        expected password digest; a different one gets status 1\n"
    "                        (default: any digest is accepted)\n"
    "  --status N            status byte when the digest is right (0)\n"
    "  --caps N              capability word (0): 0x02 time stamps, 0x04 unicode keys,\n"
    "                        0x10 command channel, 0x20 data channel, 0x80 two bands\n"
    "  --server-type N       server type (1)\n"
    "  --version1 N --version2 N   version words (0x00020000, 0x00000008)\n"
    "  --resolution WxH      granted resolution (none)\n"
    "\n"
    "Media:\n"
    "  --audio-rate N --audio-bits N --audio-frame N\n"
    "                        audio format sent on the audio connection (0 16 480;\n"
    "                        rate 0 = no audio)\n"
    "  --video-packets FILE  packets for band 0 (and band 1 unless --video-packets1)\n"
    "  --video-packets1 FILE packets for band 1\n"
    "  --audio-packets FILE  audio packets (sent only with a non-zero rate)\n"
    "  --loop                send the packet files over and over\n"
    "  --video-count N       send N packets on each video band, then nothing more\n"
    "                        (the connections stay open: a screen that no longer\n"
    "                        changes)\n"
    "  --video-interval-ms N --audio-interval-ms N   pacing (33, 20)\n"
    "  --audio-stamp N       every audio packet carries time stamp N (default: the\n"
    "                        milliseconds since start)\n"
    "  --ping-frame-every N  mark every Nth band-0 packet as a ping frame\n"
    "  --cmd-ping-ms N       a ping on the command read connection every N ms (0 = off)\n"
    "  --cmd-ping-stamp N    the stamp those pings carry at offset 12 (0)\n"
    "  --control-byte-ms N   one byte on the control connection every N ms (0 = off)\n"
    "\n"
    "  Packet files: a sequence of records, each a 32-bit little-endian payload\n"
    "  length followed by that many bytes. Video packets go out with the LAN video\n"
    "  header (size, plus a millisecond time stamp with capability 0x02), audio\n"
    "  packets with size and time stamp.\n"
    "\n"
    "Misbehaviour:\n"
    "  --refuse              close every probe/authentication connection at once\n"
    "  --no-vport            do not listen on the video port (connects are refused)\n"
    "  --vport-accept N      accept N connections on the video port, then refuse the\n"
    "                        rest (event vport_refusing); the first refused connect\n"
    "                        takes about a second, and the N-th is served only once\n"
    "                        the next one has been tried (needs SYN cookies on)\n"
    "  --no-aport            do not listen on the audio port (connects are refused)\n"
    "  --stall-ms N          wait N ms before answering a probe or authentication\n"
    "  --silent              never answer a probe or authentication\n"
    "  --short-auth-body N   authentication answer with an N-byte body\n"
    "  --auth-reply-type N   header type of the authentication answer (0)\n"
    "  --close-after-ms N    drop every session connection N ms after the audio\n"
    "                        connection arrived\n"
    "  --zero-packet-at K    band-0 packet K (from 1) goes out with size 0\n"
    "  --oversize-packet-at K  band-0 packet K goes out with --oversize-bytes (1048576)\n"
    "  --garbage-video-after K after K band-0 packets: random bytes, then close\n"
    "  --truncate-video-after K after K band-0 packets: half a header, then close\n"
    "  --cmd-short           send 10 bytes of a command message, then close the\n"
    "                        command read connection\n"
    "\n"
    "Event lines: probe, probe_reply, auth request=<hex> digest_ok= status=,\n"
    "vport_accept index= role=, aport_accept, ack word=, control type= wparam= lparam=,\n"
    "cmd sub= w4= w8= w12= w16=, video_sent band= index= size=, video_held band= count=,\n"
    "audio_sent index= size=, cmd_ping_sent stamp=, closed role=, udp_probe from=,\n"
    "udp_probe_reply to=, udp_unknown size= from=.\n";

// The single instance, g_opt, is filled by parse_args before any thread starts, and the threads
// only read it afterwards.
struct options {
  std::string addr = "127.0.0.1";
  int port = 6783;
  // A value of -1 lets parse_args derive the port: port + 1 for vport and port + 2 for aport, or 0
  // when port is 0.
  int vport = -1;
  int aport = -1;
  std::string name = "desk-server-sim";
  std::string uid;
  bool udp_probe = false;
  std::string log_path;
  std::string digest;
  int status = 0;
  uint32_t caps = 0;
  int server_type = 1;
  uint32_t version1 = 0x00020000;
  uint32_t version2 = 0x00000008;
  // parse_args packs the resolution as width << 16 | height; 0 means none.
  uint32_t resolution = 0;
  uint32_t audio_rate = 0;
  int audio_bits = 16;
  int audio_frame = 480;
  std::string video_packets[2];
  std::string audio_packets;
  bool loop = false;
  int video_count = -1;  // -1: every packet of the file (with --loop, for ever)
  int video_interval_ms = 33;
  int audio_interval_ms = 20;
  // -1 stamps each audio packet with elapsed_ms() instead of a fixed value.
  long long audio_stamp = -1;
  int ping_frame_every = 0;
  int cmd_ping_ms = 0;
  uint32_t cmd_ping_stamp = 0;
  int control_byte_ms = 0;
  bool refuse = false;
  bool no_vport = false;
  int vport_accept = -1;  // -1: no limit
  bool no_aport = false;
  int stall_ms = 0;
  bool silent = false;
  // -1 sends the full authentication body.
  int short_auth_body = -1;
  int auth_reply_type = 0;
  int close_after_ms = 0;
  // 0 disables these two options, because packet indices start at 1.
  int zero_packet_at = 0;
  int oversize_packet_at = 0;
  uint32_t oversize_bytes = 1048576;
  // -1 disables these two options. They are compared with index - 1, so 0 acts before the first
  // packet and K acts after K packets.
  int garbage_video_after = -1;
  int truncate_video_after = -1;
  bool cmd_short = false;
};

options g_opt;
std::mutex g_out_lock;
FILE* g_log_file = nullptr;
// Set during static initialisation, so elapsed_ms() counts from program start.
std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

void event(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 1024-byte buffer, so longer lines are truncated. Both writes happen under one
// lock, so lines from different threads never interleave, and both outputs are flushed at once.
void event(const char* fmt, ...) {
  char line[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof(line), fmt, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(g_out_lock);
  fprintf(stdout, "%s\n", line);
  fflush(stdout);
  if (g_log_file) {
    fprintf(g_log_file, "%s\n", line);
    fflush(g_log_file);
  }
}

// Milliseconds since g_start, truncated to 32 bits, so the value wraps after about 49.7 days.
uint32_t elapsed_ms() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - g_start)
                                   .count());
}

void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Loops until len bytes have arrived and retries on EINTR. A closed peer (0) or any other error
// returns false, and any partial data read is lost.
bool read_exact(int fd, void* buf, size_t len) {
  char* at = static_cast<char*>(buf);
  while (len > 0) {
    ssize_t n = ::recv(fd, at, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL makes a write to a peer that has closed fail with an error instead of raising
// SIGPIPE.
bool write_all(int fd, const void* buf, size_t len) {
  const char* at = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = ::send(fd, at, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// A socket bound to addr:port (0: a free one, reported in *bound) that
// listens when asked to; one that does not refuses every connect while it
// keeps the port from being taken by anyone else (also as the source port
// of a connect to it).
int bind_port(const std::string& addr, int port, int* bound, bool listening) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  // SO_REUSEADDR lets accept_vport_loop bind the same port again right after closing its listener.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      (listening && ::listen(fd, 16) != 0)) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof(sa);
  // Reads back the port the system chose when 0 was asked for.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *bound = ntohs(sa.sin_port);
  return fd;
}

int listen_on(const std::string& addr, int port, int* bound) {
  return bind_port(addr, port, bound, true);
}

// Exits with status 2 when a file cannot be read. An empty path gives an empty list.
std::vector<std::string> load_packets(const std::string& path) {
  std::vector<std::string> packets;
  if (!desk_media::load_packets(path, &packets)) {
    fprintf(stderr, "desk_server_sim: cannot read %s\n", path.c_str());
    exit(2);
  }
  return packets;
}

// One session: the connections accepted on the video and audio ports since
// the last accepted authentication.
struct session {
  std::mutex lock;
  std::vector<int> fds;  // every connection, to drop them together
  int cmd_read_fd = -1;  // where pings and their echoes go
  int vport_index = 0;

  void add(int fd) {
    std::lock_guard<std::mutex> guard(lock);
    fds.push_back(fd);
  }
  // Uses shutdown rather than close. Threads blocked on these descriptors then fail and end, while
  // the numbers stay valid and are not reused.
  void drop_all() {
    std::lock_guard<std::mutex> guard(lock);
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
  }
  // Takes the same lock that send_pings holds while it writes. Echoed pings and periodic pings
  // therefore never interleave their bytes on the command read connection.
  void send_cmd(const uint8_t* msg, size_t len) {
    std::lock_guard<std::mutex> guard(lock);
    if (cmd_read_fd >= 0) write_all(cmd_read_fd, msg, len);
  }
};

session g_session;

// ---- probe and authentication port -------------------------------------

void answer_probe(int fd) {
  // Builds a 72-byte body. Byte 6 says whether the identity extension follows, and the name goes
  // at offset 8, cut to 64 bytes (with no terminator when it fills them). The reply is the header
  // in the first 4 bytes plus the body, then optionally a 28-byte extension: a big-endian length
  // of 24, the 16 identity bytes, and zeros.
  event("probe");
  uint8_t body[72] = {};
  const bool has_ext = !g_opt.uid.empty();
  body[6] = has_ext ? 1 : 0;
  memcpy(body + 8, g_opt.name.data(), g_opt.name.size() < 64 ? g_opt.name.size() : 64);
  std::vector<uint8_t> reply(4 + sizeof(body));
  write_msg_hdr(reply.data(), msg_hdr{kTypeReply, sizeof(body)});
  memcpy(&reply[4], body, sizeof(body));
  if (has_ext) {
    uint8_t ext[4 + 24] = {};
    put_be32(ext, 24);
    // parse_args has already checked the identity, so this conversion succeeds.
    desk_media::from_hex(g_opt.uid, ext + 4, 16);
    reply.insert(reply.end(), ext, ext + sizeof(ext));
  }
  if (write_all(fd, reply.data(), reply.size())) event("probe_reply");
}

// ---- probe datagrams (the broadcast of a discovery sweep) -----------------

// The UDP form of the server information: the header, the 72-byte body, the
// extension length and 56 extension bytes, 136 bytes in all.
std::vector<uint8_t> server_info_datagram() {
  // Unlike the TCP reply, this always sets the extension flag. With no --uid the identity bytes
  // stay zero, and the extension length is whatever remains of the fixed size after the header,
  // the body and the length word.
  constexpr size_t kBody = 72;
  std::vector<uint8_t> out(kUdpServerInfoSize, 0);
  write_msg_hdr(out.data(), msg_hdr{kTypeReply, static_cast<uint16_t>(kBody)});
  uint8_t* body = &out[kMsgHdrSize];
  body[6] = 1;
  memcpy(body + 8, g_opt.name.data(), g_opt.name.size() < 64 ? g_opt.name.size() : 64);
  put_be32(body + kBody, static_cast<uint32_t>(kUdpServerInfoSize - kMsgHdrSize - kBody - 4));
  if (!g_opt.uid.empty()) desk_media::from_hex(g_opt.uid, body + kBody + 4, 16);
  return out;
}

// The reply is built once, and the loop runs for the life of the process; any receive error other
// than EINTR ends the thread. The sender is printed as "a.b.c.d:port", and the 8 spare bytes fit
// ":65535".
void serve_probe_datagrams(int fd) {
  const std::vector<uint8_t> reply = server_info_datagram();
  for (;;) {
    uint8_t data[512];
    sockaddr_in from = {};
    socklen_t len = sizeof(from);
    ssize_t n = ::recvfrom(fd, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char sender[INET_ADDRSTRLEN + 8];
    inet_ntop(AF_INET, &from.sin_addr, sender, INET_ADDRSTRLEN);
    snprintf(sender + strlen(sender), 8, ":%d", ntohs(from.sin_port));
    // Only a datagram of exactly the probe size, with the probe type, is answered; anything else
    // is logged with its size.
    if (n != kProbeMsgSize || read_msg_hdr(data).type != kTypeProbe) {
      event("udp_unknown size=%d from=%s", static_cast<int>(n), sender);
      continue;
    }
    event("udp_probe from=%s", sender);
    // The reply goes back to the sender's own address and port, and the event is printed only when
    // the whole datagram was sent.
    if (::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 sizeof(from)) == static_cast<ssize_t>(reply.size()))
      event("udp_probe_reply to=%s", sender);
  }
}

// A UDP socket on port of every address, for probe datagrams; -1 on failure.
int bind_probe_datagrams(int port) {
  // Bound to every address, whatever --addr says, so that broadcasts reach it. main passes the TCP
  // port actually bound, which matters with --port 0.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The header was already read by the caller, so only the body is read here. The digest is the 20
// bytes at offset 4 of the whole request. Without --digest every digest passes; a mismatch forces
// status 1.
void answer_auth(int fd, const uint8_t* head) {
  uint8_t request[kAuthMsgSize];
  memcpy(request, head, kMsgHdrSize);
  if (!read_exact(fd, request + kMsgHdrSize, kAuthBodySize)) {
    event("auth_truncated");
    return;
  }
  bool digest_ok = true;
  uint8_t want[20];
  if (!g_opt.digest.empty()) {
    digest_ok =
        desk_media::from_hex(g_opt.digest, want, 20) && memcmp(want, request + 4, 20) == 0;
  }
  const uint8_t status = digest_ok ? static_cast<uint8_t>(g_opt.status) : 1;
  event("auth request=%s digest_ok=%d status=%d",
        desk_media::to_hex(request, sizeof(request)).c_str(), digest_ok ? 1 : 0, status);

  // Fields are written big-endian at body offsets 0, 2, 24, 28, 32 and 36, and all other bytes are
  // zero.
  uint8_t reply[kAuthMsgSize] = {};
  uint8_t* body = reply + kMsgHdrSize;
  body[0] = status;
  put_be16(body + 2, static_cast<uint16_t>(g_opt.server_type));
  put_be32(body + 24, g_opt.caps);
  put_be32(body + 28, g_opt.version1);
  put_be32(body + 32, g_opt.version2);
  put_be32(body + 36, g_opt.resolution);
  // The header's length always matches the bytes actually sent. For example, --short-auth-body 10
  // sends the header and the first 10 body bytes, and values above the full size are clamped to
  // it.
  int body_len = g_opt.short_auth_body >= 0 ? g_opt.short_auth_body : kAuthBodySize;
  if (body_len > kAuthBodySize) body_len = kAuthBodySize;
  write_msg_hdr(reply, msg_hdr{static_cast<uint16_t>(g_opt.auth_reply_type),
                               static_cast<uint16_t>(body_len)});
  // Only status 0 starts a new session. The reset happens before the reply is written, so the
  // viewer's first session connect after reading it is counted as role index 0 (control).
  if (status == 0) {
    std::lock_guard<std::mutex> guard(g_session.lock);
    g_session.vport_index = 0;
    g_session.fds.clear();
    g_session.cmd_read_fd = -1;
  }
  write_all(fd, reply, kMsgHdrSize + body_len);
}

void serve_auth_connection(int fd) {
  // --refuse closes without reading anything, and --silent reads the header, then drains until the
  // viewer gives up.
  if (g_opt.refuse) {
    ::close(fd);
    return;
  }
  uint8_t head[kMsgHdrSize];
  if (read_exact(fd, head, sizeof(head))) {
    const msg_hdr hdr = read_msg_hdr(head);
    if (g_opt.silent) {
      event("silent type=%d", hdr.type);
      char sink[256];
      while (::recv(fd, sink, sizeof(sink), 0) > 0) {
      }
      ::close(fd);
      return;
    }
    // The stall applies to both the probe and authentication before any answer is sent.
    sleep_ms(g_opt.stall_ms);
    if (hdr.type == kTypeProbe) {
      // A probe carries 8 more bytes after the header; the answer goes out only when they arrive.
      uint8_t rest[8];
      if (read_exact(fd, rest, sizeof(rest))) answer_probe(fd);
    } else if (hdr.type == kTypeAuth && hdr.length == kAuthBodySize) {
      answer_auth(fd, head);
    } else {
      event("unknown_request type=%d length=%d", hdr.type, hdr.length);
    }
  }
  // Let the viewer close first, so it reads the whole answer.
  char sink[64];
  while (::recv(fd, sink, sizeof(sink), 0) > 0) {
  }
  ::close(fd);
}

// ---- session connections -----------------------------------------------

void read_acks(int fd) {
  // Logs each 4-byte little-endian word the viewer sends on video 0, until that connection ends.
  uint8_t word[4];
  while (read_exact(fd, word, 4)) event("ack word=0x%08x", get_le32(word));
  event("closed role=video0");
}

// Each band's thread loads its own copy of the packets. Band 1 falls back to band 0's file when
// --video-packets1 is absent, and with capability kCapAvSync each header is 8 bytes (size and
// stamp) instead of 4.
void send_video(int fd, int band) {
  std::vector<std::string> packets = load_packets(g_opt.video_packets[band]);
  if (band == 1 && g_opt.video_packets[1].empty()) packets = load_packets(g_opt.video_packets[0]);
  const bool stamped = (g_opt.caps & kCapAvSync) != 0;
  // A count of 0 sends nothing and leaves the connection open.
  if (g_opt.video_count == 0) return;
  desk_media::play_packets(packets, g_opt.video_interval_ms, g_opt.loop,
                           [&](int index, const std::string& packet) {
    // With K = 3, packets 1 to 3 go out normally. In place of packet 4 come 64 random bytes whose
    // size word is 0x7FFFFFFF, then the connection is shut down.
    if (band == 0 && index - 1 == g_opt.garbage_video_after) {
      uint8_t junk[64];
      for (size_t i = 0; i < sizeof(junk); ++i) junk[i] = static_cast<uint8_t>(rand());
      put_le32(junk, 0x7FFFFFFF);
      write_all(fd, junk, sizeof(junk));
      event("video_garbage band=%d", band);
      ::shutdown(fd, SHUT_RDWR);
      return false;
    }
    // Two bytes, half of the 4-byte size word, then shutdown.
    if (band == 0 && index - 1 == g_opt.truncate_video_after) {
      uint8_t half[2] = {1, 0};
      write_all(fd, half, sizeof(half));
      event("video_truncated band=%d", band);
      ::shutdown(fd, SHUT_RDWR);
      return false;
    }
    std::string payload = packet;
    // Both overrides apply only on band 0, counted from 1; the oversize payload is filled with
    // 'O'.
    if (band == 0 && index == g_opt.zero_packet_at) payload.clear();
    if (band == 0 && index == g_opt.oversize_packet_at) payload.assign(g_opt.oversize_bytes, 'O');
    uint8_t header[8];
    put_le32(header, static_cast<uint32_t>(payload.size()));
    // Bit 0 of the stamp is cleared, then set on every Nth packet this thread sends: with N = 5
    // that is packets 5, 10, and so on. The stamp goes out only on stamped headers.
    uint32_t stamp = elapsed_ms() & ~1u;
    if (g_opt.ping_frame_every > 0 && index % g_opt.ping_frame_every == 0) stamp |= 1;
    put_le32(header + 4, stamp);
    if (!write_all(fd, header, stamped ? 8 : 4) ||
        !write_all(fd, payload.data(), payload.size())) {
      return false;
    }
    event("video_sent band=%d index=%d size=%zu", band, index, payload.size());
    // The index keeps counting across loop rounds, so with --loop the count may exceed the file's
    // packets. Returning false here stops sending but does not shut the connection.
    if (index == g_opt.video_count) {
      event("video_held band=%d count=%d", band, index);
      return false;
    }
    return true;
  });
}

// Decodes fixed-size control messages until the connection ends.
void read_control(int fd) {
  uint8_t raw[kControlMsgSize];
  while (read_exact(fd, raw, sizeof(raw))) {
    control_msg msg = decode_control_msg(raw);
    event("control type=0x%x wparam=0x%x lparam=0x%x", msg.type, msg.wparam, msg.lparam);
  }
  event("closed role=control");
}

// Sends one zero byte every --control-byte-ms until a write fails.
void send_control_bytes(int fd) {
  const uint8_t byte = 0;
  while (write_all(fd, &byte, 1)) sleep_ms(g_opt.control_byte_ms);
}

// Reads the command write connection. Each message is logged, and every ping is echoed through the
// session onto the command read connection.
void read_commands(int fd) {
  uint8_t msg[kCmdMsgSize];
  while (read_exact(fd, msg, sizeof(msg))) {
    event("cmd sub=%d w4=%u w8=%u w12=%u w16=%u", cmd_msg_sub_type(msg), get_le32(msg + 4),
          get_le32(msg + 8), get_le32(msg + 12), get_le32(msg + 16));
    // A ping from the viewer comes back as the server's ping reply.
    if (cmd_msg_is_ping(msg)) g_session.send_cmd(msg, sizeof(msg));
  }
  event("closed role=cmd_write");
}

void send_pings(int fd) {
  // --cmd-short takes precedence over periodic pings: it sends the first 10 bytes of a ping, then
  // shuts the connection.
  if (g_opt.cmd_short) {
    uint8_t msg[kCmdMsgSize];
    build_cmd_ping(g_opt.cmd_ping_stamp, 0, msg);
    write_all(fd, msg, 10);
    event("cmd_short_sent");
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  // With pings off the thread returns, but the connection stays open for the echoes read_commands
  // sends.
  if (g_opt.cmd_ping_ms <= 0) return;
  for (;;) {
    sleep_ms(g_opt.cmd_ping_ms);
    uint8_t msg[kCmdMsgSize];
    build_cmd_ping(g_opt.cmd_ping_stamp, 0, msg);
    {
      std::lock_guard<std::mutex> guard(g_session.lock);
      if (!write_all(fd, msg, sizeof(msg))) return;
    }
    event("cmd_ping_sent stamp=%u", g_opt.cmd_ping_stamp);
  }
}

// The role of a connection is its place in the order of arrival, so it is
// given on the accepting thread, before anything else runs.
std::string take_vport_role(int fd) {
  // The role list follows the capabilities: control and video0, then video1 with two bands, then
  // cmd_read and cmd_write with the command channel. Connections beyond the list are "extra". The
  // descriptor is recorded for drop_all, and cmd_read becomes the target of send_cmd.
  const bool two_bands = (g_opt.caps & kCapDualThread) != 0;
  const bool cmd = (g_opt.caps & kCapCmdChannel) != 0;
  std::vector<std::string> roles = {"control", "video0"};
  if (two_bands) roles.push_back("video1");
  if (cmd) {
    roles.push_back("cmd_read");
    roles.push_back("cmd_write");
  }
  std::lock_guard<std::mutex> guard(g_session.lock);
  const int index = g_session.vport_index++;
  g_session.fds.push_back(fd);
  const std::string role = index < static_cast<int>(roles.size()) ? roles[index] : "extra";
  if (role == "cmd_read") g_session.cmd_read_fd = fd;
  event("vport_accept index=%d role=%s", index, role.c_str());
  return role;
}

// For video 0 the packets go out on a second thread while this one reads acknowledgements. An
// "extra" connection gets no service at all.
void serve_vport_connection(int fd, std::string role) {
  if (role == "control") {
    if (g_opt.control_byte_ms > 0) std::thread(send_control_bytes, fd).detach();
    read_control(fd);
  } else if (role == "video0") {
    std::thread(send_video, fd, 0).detach();
    read_acks(fd);
  } else if (role == "video1") {
    send_video(fd, 1);
  } else if (role == "cmd_read") {
    send_pings(fd);
  } else if (role == "cmd_write") {
    read_commands(fd);
  }
  // The descriptors stay open until the process ends: the session's other
  // threads may still use them, and a closed number could be reused.
}

// The connection is added to the session so drop_all covers it, and the audio format is always
// sent first. The --close-after-ms timer starts when this connection arrives, and it shuts down
// the connections the session holds when it fires.
void serve_audio_connection(int fd) {
  g_session.add(fd);
  event("aport_accept");
  uint8_t fmt[kLanAudioFormatSize];
  build_lan_audio_format(lan_audio_format{g_opt.audio_rate, static_cast<uint16_t>(g_opt.audio_bits),
                                          static_cast<uint16_t>(g_opt.audio_frame)},
                         fmt);
  if (!write_all(fd, fmt, sizeof(fmt))) return;
  if (g_opt.close_after_ms > 0) {
    std::thread([] {
      sleep_ms(g_opt.close_after_ms);
      event("closing_session");
      g_session.drop_all();
    }).detach();
  }
  // With rate 0 only the format goes out.
  if (g_opt.audio_rate == 0) return;
  desk_media::play_packets(load_packets(g_opt.audio_packets), g_opt.audio_interval_ms, g_opt.loop,
                           [&](int index, const std::string& packet) {
    uint8_t header[8];
    put_le32(header, static_cast<uint32_t>(packet.size()));
    put_le32(header + 4, g_opt.audio_stamp >= 0 ? static_cast<uint32_t>(g_opt.audio_stamp)
                                                : elapsed_ms());
    if (!write_all(fd, header, 8) || !write_all(fd, packet.data(), packet.size())) return false;
    event("audio_sent index=%d size=%zu", index, packet.size());
    return true;
  });
}

// TCP_NODELAY makes small messages go out at once. EINTR and ECONNABORTED are retried, and any
// other accept error returns -1.
int accept_one(int listener) {
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return fd;
    }
    if (errno != EINTR && errno != ECONNABORTED) return -1;
  }
}

// Each connection gets its own detached thread. The loop ends only when accept fails.
void accept_loop(int listener, void (*serve)(int)) {
  for (int fd; (fd = accept_one(listener)) >= 0;) std::thread(serve, fd).detach();
}

// SYNs the kernel dropped on the listener (its accept queue was full).
uint32_t listen_drops(int listener) {
  // Reads the socket's memory counters and returns their drop entry, or 0 when the query fails.
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof(info);
  if (getsockopt(listener, SOL_SOCKET, SO_MEMINFO, info, &len) != 0) return 0;
  return info[SK_MEMINFO_DROPS];
}

// Accepts the N-th connection of --vport-accept N so that the next one is
// refused however soon it follows. The kernel completes a connect into the
// accept queue before we could stop listening, so the port listens with a
// backlog of none (the queue is full with one connection; SYN cookies admit
// that one) and the N-th connection is left in the queue until the kernel
// has dropped the next connect's SYN. From then on a filter drops whatever
// reaches the listener, so nothing slips into the queue once the N-th has
// left it; the caller then stops listening, and the dropped SYNs'
// retransmissions about a second later are refused.
int accept_last(int listener) {
  // Waits until the N-th connection is queued, then polls every 5 ms until the drop count rises,
  // which means the next connect's SYN was dropped. Only then is the filter attached and the N-th
  // connection accepted. The N-th therefore waits for as long as no further connect comes.
  struct pollfd queued = {listener, POLLIN, 0};
  while (::poll(&queued, 1, -1) < 0 && errno == EINTR) {
  }
  const uint32_t drops = listen_drops(listener);
  while (listen_drops(listener) == drops) sleep_ms(5);
  // A one-instruction filter that keeps 0 bytes, so every packet reaching the listener is dropped.
  struct sock_filter drop_all = BPF_STMT(BPF_RET | BPF_K, 0);
  struct sock_fprog program = {1, &drop_all};
  if (setsockopt(listener, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) != 0)
    event("vport_filter failed errno=%d", errno);
  return accept_one(listener);
}

// The bound port is saved before the listener closes, so the same port can be held again
// afterwards. Roles are taken on this thread in order of arrival, before each serving thread
// starts.
void accept_vport_loop(int listener) {
  sockaddr_in bound = {};
  socklen_t len = sizeof(bound);
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
  const bool limited = g_opt.vport_accept >= 0;
  // Without a limit the loop ends only when accept fails. With N = 2, the first connection goes
  // through accept_one and the second through accept_last; with N = 0 the port starts refusing at
  // once.
  for (int accepted = 0; !limited || accepted < g_opt.vport_accept; ++accepted) {
    const bool last = limited && accepted + 1 == g_opt.vport_accept;
    int fd = last ? accept_last(listener) : accept_one(listener);
    if (fd < 0) return;
    std::thread(serve_vport_connection, fd, take_vport_role(fd)).detach();
  }
  // Enough: from now on the port refuses, and stays ours.
  ::close(listener);
  int port = 0;
  // The new socket is never closed, so the port stays held for the life of the process.
  if (bind_port(g_opt.addr, ntohs(bound.sin_port), &port, false) < 0) {
    event("vport_refusing failed errno=%d", errno);
    return;
  }
  event("vport_refusing");
}

// strtoll with base 0 accepts decimal, "0x" hexadecimal and leading-zero octal: "0x20" gives 32.
// Trailing characters end the program with status 2.
long long number(const char* text) {
  char* end = nullptr;
  long long v = strtoll(text, &end, 0);
  if (!end || *end != '\0') {
    fprintf(stderr, "desk_server_sim: not a number: %s\n", text);
    exit(2);
  }
  return v;
}

void parse_args(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      exit(0);
    }
    // Consumes the next argument as this option's value, and exits with status 2 when there is
    // none.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        fprintf(stderr, "desk_server_sim: %s needs a value\n", a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--addr") g_opt.addr = value();
    else if (a == "--port") g_opt.port = static_cast<int>(number(value()));
    else if (a == "--vport") g_opt.vport = static_cast<int>(number(value()));
    else if (a == "--aport") g_opt.aport = static_cast<int>(number(value()));
    else if (a == "--name") g_opt.name = value();
    else if (a == "--uid") g_opt.uid = value();
    else if (a == "--udp-probe") g_opt.udp_probe = true;
    else if (a == "--log") g_opt.log_path = value();
    else if (a == "--digest") g_opt.digest = value();
    else if (a == "--status") g_opt.status = static_cast<int>(number(value()));
    else if (a == "--caps") g_opt.caps = static_cast<uint32_t>(number(value()));
    else if (a == "--server-type") g_opt.server_type = static_cast<int>(number(value()));
    else if (a == "--version1") g_opt.version1 = static_cast<uint32_t>(number(value()));
    else if (a == "--version2") g_opt.version2 = static_cast<uint32_t>(number(value()));
    else if (a == "--resolution") {
      unsigned w = 0, h = 0;
      if (sscanf(value(), "%ux%u", &w, &h) != 2) {
        fprintf(stderr, "desk_server_sim: --resolution wants WxH\n");
        exit(2);
      }
      // For example, 1280x720 gives 0x0500 << 16 | 0x02D0 = 0x050002D0.
      g_opt.resolution = (w & 0xFFFF) << 16 | (h & 0xFFFF);
    } else if (a == "--audio-rate") g_opt.audio_rate = static_cast<uint32_t>(number(value()));
    else if (a == "--audio-bits") g_opt.audio_bits = static_cast<int>(number(value()));
    else if (a == "--audio-frame") g_opt.audio_frame = static_cast<int>(number(value()));
    else if (a == "--video-packets") g_opt.video_packets[0] = value();
    else if (a == "--video-packets1") g_opt.video_packets[1] = value();
    else if (a == "--audio-packets") g_opt.audio_packets = value();
    else if (a == "--loop") g_opt.loop = true;
    else if (a == "--video-count") g_opt.video_count = static_cast<int>(number(value()));
    else if (a == "--video-interval-ms") g_opt.video_interval_ms = static_cast<int>(number(value()));
    else if (a == "--audio-interval-ms") g_opt.audio_interval_ms = static_cast<int>(number(value()));
    else if (a == "--audio-stamp") g_opt.audio_stamp = number(value());
    else if (a == "--ping-frame-every") g_opt.ping_frame_every = static_cast<int>(number(value()));
    else if (a == "--cmd-ping-ms") g_opt.cmd_ping_ms = static_cast<int>(number(value()));
    else if (a == "--cmd-ping-stamp") g_opt.cmd_ping_stamp = static_cast<uint32_t>(number(value()));
    else if (a == "--control-byte-ms") g_opt.control_byte_ms = static_cast<int>(number(value()));
    else if (a == "--refuse") g_opt.refuse = true;
    else if (a == "--no-vport") g_opt.no_vport = true;
    else if (a == "--vport-accept") g_opt.vport_accept = static_cast<int>(number(value()));
    else if (a == "--no-aport") g_opt.no_aport = true;
    else if (a == "--stall-ms") g_opt.stall_ms = static_cast<int>(number(value()));
    else if (a == "--silent") g_opt.silent = true;
    else if (a == "--short-auth-body") g_opt.short_auth_body = static_cast<int>(number(value()));
    else if (a == "--auth-reply-type") g_opt.auth_reply_type = static_cast<int>(number(value()));
    else if (a == "--close-after-ms") g_opt.close_after_ms = static_cast<int>(number(value()));
    else if (a == "--zero-packet-at") g_opt.zero_packet_at = static_cast<int>(number(value()));
    else if (a == "--oversize-packet-at") g_opt.oversize_packet_at = static_cast<int>(number(value()));
    else if (a == "--oversize-bytes") g_opt.oversize_bytes = static_cast<uint32_t>(number(value()));
    else if (a == "--garbage-video-after") g_opt.garbage_video_after = static_cast<int>(number(value()));
    else if (a == "--truncate-video-after") g_opt.truncate_video_after = static_cast<int>(number(value()));
    else if (a == "--cmd-short") g_opt.cmd_short = true;
    else {
      fprintf(stderr, "desk_server_sim: unknown option %s (see --help)\n", a.c_str());
      exit(2);
    }
  }
  // The identity and digest are checked once here, so later conversions of them can ignore their
  // result.
  if (!g_opt.uid.empty()) {
    uint8_t raw[16];
    if (!desk_media::from_hex(g_opt.uid, raw, 16)) {
      fprintf(stderr, "desk_server_sim: --uid wants 32 hexadecimal digits\n");
      exit(2);
    }
  }
  if (!g_opt.digest.empty()) {
    uint8_t raw[20];
    if (!desk_media::from_hex(g_opt.digest, raw, 20)) {
      fprintf(stderr, "desk_server_sim: --digest wants 40 hexadecimal digits\n");
      exit(2);
    }
  }
  // --port 7000 gives 7001 and 7002, while --port 0 leaves both at 0 so the system picks free
  // ports.
  if (g_opt.vport < 0) g_opt.vport = g_opt.port == 0 ? 0 : g_opt.port + 1;
  if (g_opt.aport < 0) g_opt.aport = g_opt.port == 0 ? 0 : g_opt.port + 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Together with MSG_NOSIGNAL, a write to a closed connection fails instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  parse_args(argc, argv);
  if (!g_opt.log_path.empty()) {
    g_log_file = fopen(g_opt.log_path.c_str(), "a");
    if (!g_log_file) {
      fprintf(stderr, "desk_server_sim: cannot open %s\n", g_opt.log_path.c_str());
      return 2;
    }
  }
  // Only a readable file saying 0 stops the run. An unreadable file leaves mode at 1, and
  // --vport-accept 0 needs no cookies because it never accepts.
  if (g_opt.vport_accept > 0) {
    // A listener without a backlog admits its one connection by cookie.
    std::ifstream cookies("/proc/sys/net/ipv4/tcp_syncookies");
    int mode = 1;
    if (cookies >> mode && mode == 0) {
      fprintf(stderr, "desk_server_sim: --vport-accept needs net.ipv4.tcp_syncookies on\n");
      return 2;
    }
  }
  int port = 0, vport = 0, aport = 0;
  int auth_fd = listen_on(g_opt.addr, g_opt.port, &port);
  // A port that refuses connections is bound but never listens.
  int vport_fd = bind_port(g_opt.addr, g_opt.vport, &vport, !g_opt.no_vport);
  // Without a backlog before anyone can connect (see accept_last).
  if (vport_fd >= 0 && !g_opt.no_vport && g_opt.vport_accept >= 0) ::listen(vport_fd, 0);
  int aport_fd = bind_port(g_opt.addr, g_opt.aport, &aport, !g_opt.no_aport);
  if (auth_fd < 0 || vport_fd < 0 || aport_fd < 0) {
    fprintf(stderr, "desk_server_sim: cannot listen on %s: %s\n", g_opt.addr.c_str(),
            strerror(errno));
    return 1;
  }
  // The UDP socket uses the TCP port actually bound, so --port 0 still pairs them.
  int probe_fd = g_opt.udp_probe ? bind_probe_datagrams(port) : -1;
  if (g_opt.udp_probe && probe_fd < 0) {
    fprintf(stderr, "desk_server_sim: cannot bind UDP port %d: %s\n", port, strerror(errno));
    return 1;
  }
  // The ready line comes only after every socket is bound and listening. Connects made before the
  // accept threads start wait in the kernel's queues.
  event("ready addr=%s port=%d vport=%d aport=%d", g_opt.addr.c_str(), port, vport, aport);
  if (probe_fd >= 0) std::thread(serve_probe_datagrams, probe_fd).detach();
  if (!g_opt.no_vport) std::thread(accept_vport_loop, vport_fd).detach();
  if (!g_opt.no_aport) std::thread(accept_loop, aport_fd, serve_audio_connection).detach();
  // The authentication port is served on the main thread, so main returns only when that accept
  // fails.
  accept_loop(auth_fd, serve_auth_connection);
  return 0;
}
