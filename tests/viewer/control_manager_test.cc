/*
 * Tests for control_manager through a subclass that stubs the session I/O, so the command writers
 * and the video ack word can be checked in memory. The upgrade callback is observed by redirecting
 * standard output to a temporary file. Server information replies go through socket pairs, whole,
 * cut at every length and malformed. The reachability probe, do_xf_handshake, runs against test
 * desktop servers on loopback addresses and needs init_pipe first; destroy interrupts it until
 * init_pipe is called again.
 */
#include "viewer/control_manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/socket_stream.h"
#include "runtime/upgrade_notice.h"
#include "tests/viewer/desk_server_peer.h"
#include "tests/viewer/log_capture.h"

namespace {

using namespace lan_protocol;

// The base with the session operations stubbed: command messages are kept.
class recording_manager : public control_manager {
 public:
  // The stubs return fixed values; only send_cmd_msg and send_video_ack hand back data the tests
  // inspect.
  connect_status connect_to_server(_server_info*) override { return 7; }
  void set_keepalive(bool) override {}
  int read_cmd_data(void*, int) override { return 0; }
  int read_control_data(void*, int) override { return 0; }
  int read_video_data(int, void*, int) override { return 0; }
  int read_audio_data(void*, int) override { return 0; }
  void send_control_msg(int, control_msg*, int) override {}
  // The ack word from take_ack_word is returned unchanged, so a test reads any pending request
  // folded into it without a session.
  int send_video_ack() override { return static_cast<int>(take_ack_word()); }
  bool is_lan_session() override { return false; }
  void abort(bool) override {}
  // Each call appends one entry to sent, so a writer that split a message over two sends would
  // show up as two entries.
  int send_cmd_msg(const void* buffer, int length) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    sent.emplace_back(p, p + length);
    return length;
  }
  connect_status do_auth() override { return 7; }

  std::vector<std::vector<uint8_t>> sent;
};

TEST(ControlManager, CommandWritersSendOneMessageEach) {
  recording_manager m;
  m.send_cmd_frame_rate(0, 0);
  m.send_cmd_frame_rate(25, 20);
  m.send_cmd_switch(true);
  m.send_cmd_switch(false);
  m.send_cmd_heartbeat();
  m.send_cmd_ping(5000, 120);
  m.send_cmd_sync();
  ASSERT_EQ(7u, m.sent.size());
  for (const auto& msg : m.sent) EXPECT_EQ(64u, msg.size());
  // The rows trace the encoding: frame rate (0, 0) gives 30 in both words; (25, 20) puts 20 at
  // offset 4 and 25 at offset 8; switch true gives 0 at offset 4 and false gives 1; the heartbeat
  // and the ping share sub-type 1, the ping carrying 5000 at offset 12 and 120 at offset 16; sync
  // is sub-type 0.
  struct row {
    uint16_t sub;
    uint32_t w4, w8, w12, w16;
  } rows[] = {
      {2, 30, 30, 0, 0}, {2, 20, 25, 0, 0}, {3, 0, 0, 0, 0},    {3, 1, 0, 0, 0},
      {1, 0, 0, 0, 0},   {1, 0, 0, 5000, 120}, {0, 0, 0, 0, 0},
  };
  for (size_t i = 0; i < m.sent.size(); ++i) {
    const uint8_t* p = m.sent[i].data();
    EXPECT_EQ(rows[i].sub, cmd_msg_sub_type(p)) << i;
    EXPECT_EQ(rows[i].w4, get_le32(p + 4)) << i;
    EXPECT_EQ(rows[i].w8, get_le32(p + 8)) << i;
    EXPECT_EQ(rows[i].w12, get_le32(p + 12)) << i;
    EXPECT_EQ(rows[i].w16, get_le32(p + 16)) << i;
  }
}

// The base word is 0x12340000. Scale request 3 adds 0x13 (0x10 | 3) and switch request 1 adds 0x21
// (0x20 | 1). Each request is cleared after the one ack that carries it.
TEST(ControlManager, PendingRequestRidesOnTheNextAckOnly) {
  recording_manager m;
  EXPECT_EQ(0x12340000, m.send_video_ack());
  m.set_scale_request(3);
  EXPECT_EQ(0x12340013, m.send_video_ack());
  EXPECT_EQ(0x12340000, m.send_video_ack());
  m.set_switch_request(1);
  EXPECT_EQ(0x12340021, m.send_video_ack());
  EXPECT_EQ(0x12340000, m.send_video_ack());
  // A scale request goes first; the switch waits for the ack after it.
  m.set_switch_request(2);
  m.set_scale_request(1);
  EXPECT_EQ(0x12340011, m.send_video_ack());
  EXPECT_EQ(0x12340022, m.send_video_ack());
}

// Captures what the process writes on standard output (where the UI bridge
// stand-in sends its callbacks) while it lives.
class stdout_capture {
 public:
  // stdout is flushed before fd 1 is swapped, so earlier buffered output stays on the real stdout;
  // mkstemp fills the XXXXXX in name, and dup keeps the original fd 1 for restore.
  stdout_capture() {
    fflush(stdout);
    char name[] = "/tmp/vexa_stdout_XXXXXX";
    m_fd = mkstemp(name);
    m_path = name;
    m_saved = dup(1);
    dup2(m_fd, 1);
  }
  ~stdout_capture() {
    restore();
    ::close(m_fd);
    unlink(m_path.c_str());
  }
  // restore runs first and flushes, so every callback written so far is in the file before it is
  // read back.
  std::string text() {
    restore();
    std::ifstream in(m_path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  // m_saved is set to -1 once restored, so the destructor's call after text() does nothing.
  void restore() {
    if (m_saved < 0) return;
    fflush(stdout);
    dup2(m_saved, 1);
    ::close(m_saved);
    m_saved = -1;
  }
  int m_fd;
  int m_saved;
  std::string m_path;
};

// Only versions 0x02000004 and 0x02000006, and only with needCheckServerVer set, must set
// g_upgrade_pending, print the callback and log the line; every other row must clear the flag.
TEST(ControlManager, UpgradeNoticeOnlyForTheTwoVersionsWhenAskedFor) {
  struct row {
    bool check;
    uint32_t version;
    bool notice;
  } rows[] = {
      {true, 0x02000004, true},   {true, 0x02000006, true},   {true, 0x02000005, false},
      {true, 0x02000008, false},  {false, 0x02000004, false}, {false, 0x02000006, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.version);
    recording_manager m;
    m.server_info()->server_version = r.version;
    needCheckServerVer.store(r.check);
    g_upgrade_pending.store(!r.notice);  // must be changed either way
    log_capture log;
    stdout_capture out;
    m.notify_need_upgrade();
    std::string callbacks = out.text();
    EXPECT_EQ(r.notice, g_upgrade_pending.load());
    EXPECT_EQ(r.notice, callbacks.find("CONNECT_AUTH_SERVER_NEED_UPGRADE") != std::string::npos)
        << callbacks;
    EXPECT_EQ(r.notice,
              log.contains("call pdljs connet_cb,status:CONNECT_AUTH_SERVER_NEED_UPGRADE,server need upgrade"));
  }
  // The globals outlive each test, so they are put back to checking on and nothing pending.
  needCheckServerVer.store(true);
  g_upgrade_pending.store(false);
}

// A valid server information reply with an extension, and one more byte.
std::vector<uint8_t> server_info_reply() {
  // 104 bytes: a 4-byte header (type 0, length 72), the 72-byte body with byte 6 set to 1 and the
  // name at body offset 8, a big-endian extension length of 24, then the 24-byte extension
  // starting with 0xC3.
  std::vector<uint8_t> msg(4 + 72 + 4 + 24, 0);
  write_msg_hdr(msg.data(), msg_hdr{0, 72});
  msg[4 + 6] = 1;
  memcpy(&msg[4 + 8], "HOST", 4);
  put_be32(&msg[4 + 72], 24);
  msg[4 + 72 + 4] = 0xC3;
  return msg;
}

TEST(ControlManager, ServerInfoReplyEveryPrefix) {
  recording_manager m;
  const std::vector<uint8_t> reply = server_info_reply();
  // Lengths run from 0 to 107. Below 104 the reply must be refused; from 104 on, the 0x55 padding
  // after the reply must stay unread.
  for (size_t len = 0; len <= reply.size() + 3; ++len) {
    SCOPED_TRACE(len);
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    std::vector<uint8_t> sent(reply);
    sent.resize(len, 0x55);
    ASSERT_EQ(static_cast<ssize_t>(len), write(fds[1], sent.data(), len));
    ::shutdown(fds[1], SHUT_WR);
    socket_stream s(fds[0]);
    std::unique_ptr<_server_info> info(m.read_server_info(&s, kHangGuardMs));
    if (len < reply.size()) {
      EXPECT_EQ(nullptr, info);
    } else {
      ASSERT_NE(nullptr, info);
      EXPECT_STREQ("HOST", info->name);
      // The uid is the hex text of the extension's leading bytes: 0xC3 then 0x00 gives "c300".
      EXPECT_EQ(0, strncmp("c300", info->uid, 4));
      char rest[8];
      // For len 106 exactly two padding bytes remain, proving the reader took no more than the
      // reply.
      EXPECT_EQ(static_cast<ssize_t>(len - reply.size()), read(fds[0], rest, sizeof(rest)));
    }
    ::close(fds[1]);
  }
}

TEST(ControlManager, ServerInfoReplyRefusedWhenMalformed) {
  recording_manager m;
  struct row {
    const char* what;
    uint16_t type, length;
    uint32_t ext_len;
  } rows[] = {
      {"wrong type", 1, 72, 24},
      {"body over 196", 0, 300, 24},
      {"extension over 120", 0, 72, 121},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // 200 spare bytes follow each message, so the refusal comes from the field check (type 1, body
    // over 196, extension over 120) and not from running out of data.
    std::vector<uint8_t> msg(4 + r.length + 4 + 200, 0);
    write_msg_hdr(msg.data(), msg_hdr{r.type, r.length});
    msg[4 + 6] = 1;
    put_be32(&msg[4 + r.length], r.ext_len);
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ASSERT_EQ(static_cast<ssize_t>(msg.size()), write(fds[1], msg.data(), msg.size()));
    socket_stream s(fds[0]);
    EXPECT_EQ(nullptr, m.read_server_info(&s, kHangGuardMs));
    ::close(fds[1]);
  }
  // A null stream gives no record, and a null socket gives no probe.
  EXPECT_EQ(nullptr, m.read_server_info(nullptr));
  EXPECT_FALSE(m.send_probe(nullptr));
}

// The probe connects without waiting and sends its message once the socket
// is writable; a socket that reached itself there (a simultaneous open on
// loopback, forced here by binding the port it connects to) gets no probe
// and drops out like a refused one.
TEST(ControlManager, TheProbeSkipsASocketConnectedToItself) {
  recording_manager m;
  socket_stream s;
  ASSERT_TRUE(s.create(false));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname reads the chosen port back, and connecting to that
  // port from the same socket makes it connect to itself.
  ASSERT_EQ(0, bind(s.get_fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  socklen_t len = sizeof(addr);
  getsockname(s.get_fd(), reinterpret_cast<sockaddr*>(&addr), &len);
  s.set_blocking(false);
  ASSERT_TRUE(s.connect("127.0.0.1", ntohs(addr.sin_port), nullptr));
  pollfd writable = {s.get_fd(), POLLOUT, 0};
  // Writability means the non-blocking connect has completed before send_probe looks at it.
  ASSERT_EQ(1, poll(&writable, 1, kHangGuardMs));
  log_capture log;
  EXPECT_FALSE(m.send_probe(&s));
  EXPECT_TRUE(log.contains("control_manager::send_probe connected to itself"));
  // Nothing was sent to itself.
  char byte;
  // recv fails because nothing was queued on the socket.
  EXPECT_EQ(-1, recv(s.get_fd(), &byte, 1, MSG_DONTWAIT));
}

// Only 10 of the 104 bytes arrive and the writer stays open, so only the 200 ms limit can end the
// read.
TEST(ControlManager, ServerInfoReadIsBoundedWhenThePeerStalls) {
  recording_manager m;
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  const std::vector<uint8_t> reply = server_info_reply();
  ASSERT_EQ(10, write(fds[1], reply.data(), 10));
  socket_stream s(fds[0]);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, m.read_server_info(&s, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHangGuardMs));
  ::close(fds[1]);
}

// ---- the reachability probe against test desktop servers ------------------

const char kUid[] = "00112233445566778899aabbccddeeff";
const char kOtherUid[] = "ffeeddccbbaa99887766554433221100";

struct probe_fixture {
  std::vector<_server_info> records;

  void add(const char* addr, int port) {
    _server_info info{};
    SERVER_INFO_SET_TEXT(info.addr, addr);
    SERVER_INFO_SET_TEXT(info.uid, kUid);
    SERVER_INFO_SET_TEXT(info.name, "office-pc");
    info.port = port;
    records.push_back(info);
  }
  // ptrs point into records, which must not grow while the handshake runs; the result is the index
  // of the chosen record or -1.
  int run(control_manager* m, int seconds, std::chrono::milliseconds* took) {
    std::vector<_server_info*> ptrs;
    for (auto& r : records) ptrs.push_back(&r);
    auto start = std::chrono::steady_clock::now();
    int index = m->do_xf_handshake(ptrs.data(), static_cast<int>(ptrs.size()), seconds);
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start);
    return index;
  }
};

// A port on which nothing listens at the address: the server's port at
// another loopback address.
TEST(ControlManagerProbe, FindsTheServerWithTheExpectedIdentity) {
  desk_server_peer wrong({"--uid", kOtherUid}, "127.0.0.2");
  desk_server_peer silent({"--uid", kUid, "--silent"}, "127.0.0.2");
  desk_server_peer right({"--uid", kUid, "--name", "office-pc"}, "127.0.0.4");
  desk_server_peer right_too({"--uid", kUid}, "127.0.0.3");
  ASSERT_TRUE(wrong.ok() && silent.ok() && right.ok() && right_too.ok());

  struct row {
    const char* what;
    std::vector<std::pair<const char*, int>> targets;
    int expected;
  } rows[] = {
      {"wrong, refused, right", {{"127.0.0.2", wrong.port()}, {"127.0.0.3", wrong.port()},
                                 {"127.0.0.4", right.port()}}, 2},
      {"silent before right", {{"127.0.0.2", silent.port()}, {"127.0.0.4", right.port()}}, 1},
      {"two right: the first answer wins", {{"127.0.0.3", right_too.port()},
                                            {"127.0.0.4", right.port()}}, -2},
      {"all refused", {{"127.0.0.3", wrong.port()}, {"127.0.0.4", wrong.port()}}, -1},
      {"only a wrong identity", {{"127.0.0.2", wrong.port()}}, -1},
  };
  recording_manager m;
  m.init_pipe();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    probe_fixture f;
    for (const auto& t : r.targets) f.add(t.first, t.second);
    std::chrono::milliseconds took;
    // Every row ends well before the probe's time-out.
    int index = f.run(&m, 3 * kHangGuardMs / 1000, &took);
    // -2 marks the row where either of the two matching servers may answer first.
    if (r.expected == -2) {
      EXPECT_TRUE(index == 0 || index == 1) << index;
    } else {
      EXPECT_EQ(r.expected, index);
    }
    EXPECT_LT(took.count(), kHangGuardMs);
  }
  // The matching server logged that it sent a probe reply.
  EXPECT_FALSE(right.events("probe_reply").empty());
}

TEST(ControlManagerProbe, SilentServerEndsAtTheTimeOut) {
  desk_server_peer silent({"--uid", kUid, "--silent"}, "127.0.0.2");
  ASSERT_TRUE(silent.ok());
  recording_manager m;
  m.init_pipe();
  probe_fixture f;
  f.add("127.0.0.2", silent.port());
  std::chrono::milliseconds took;
  EXPECT_EQ(-1, f.run(&m, 1, &took));
  // At least 900 ms for a 1-second limit shows the probe waited for the time-out instead of giving
  // up early.
  EXPECT_GE(took.count(), 900);
  EXPECT_LT(took.count(), kHangGuardMs);
}

TEST(ControlManagerProbe, EmptyIdentityMatchesNothing) {
  desk_server_peer plain({}, "127.0.0.2");  // answers without an identity
  ASSERT_TRUE(plain.ok());
  recording_manager m;
  m.init_pipe();
  probe_fixture f;
  f.add("127.0.0.2", plain.port());
  f.records[0].uid[0] = '\0';
  std::chrono::milliseconds took;
  EXPECT_EQ(-1, f.run(&m, 5, &took));
  // With an empty uid the server never saw a probe, so no probe was sent.
  EXPECT_TRUE(plain.events("probe").empty());
}

TEST(ControlManagerProbeThreaded, DestroyEndsARunningProbeAndLaterOnes) {
  desk_server_peer silent({"--uid", kUid, "--silent"}, "127.0.0.2");
  ASSERT_TRUE(silent.ok());
  log_capture log;
  recording_manager m;
  m.init_pipe();
  probe_fixture f;
  f.add("127.0.0.2", silent.port());

  int index = 0;
  std::chrono::milliseconds took;
  // The probe's time-out is far beyond the guard: only the interrupt ends it.
  const int seconds = 3 * kHangGuardMs / 1000;
  std::thread prober([&] { index = f.run(&m, seconds, &took); });
  // The silent server logs "silent" once it holds the probe, so destroy lands while the probe is
  // waiting.
  silent.wait_for("silent", kHangGuardMs);
  m.destroy();
  prober.join();
  EXPECT_EQ(-1, index);
  EXPECT_LT(took.count(), kHangGuardMs);
  EXPECT_TRUE(log.contains("control_manager::do_xf_handshake extern interrupt!!"));

  // Still interrupted until the pipe is made again.
  EXPECT_EQ(-1, f.run(&m, seconds, &took));
  EXPECT_LT(took.count(), kHangGuardMs);
  desk_server_peer right({"--uid", kUid}, "127.0.0.3");
  ASSERT_TRUE(right.ok());
  probe_fixture g;
  g.add("127.0.0.3", right.port());
  // A new pipe clears the interrupt, and the matching server at index 0 is found.
  m.init_pipe();
  EXPECT_EQ(0, g.run(&m, seconds, &took));
}

}  // namespace
