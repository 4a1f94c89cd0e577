// The cloud session manager against the cloud test desktop server's session
// over a call in memory (tests/viewer/memory_call.h): the glue's channel
// flags, wait and cancel are the real ones, only the module is replaced.
#include "viewer/control_manager_wan.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/nt_api.h"
#include "tests/viewer/child_process.h"
#include "tests/viewer/desk_server_peer.h"
#include "tests/viewer/hang_guard.h"
#include "tests/viewer/log_capture.h"
#include "tests/viewer/memory_call.h"
#include "viewer/lan_protocol.h"

namespace {

using namespace test_support;
using clock_type = std::chrono::steady_clock;

const char* kPassword = "open sesame";
const char* kJid = "alice@vexa.test/zelserver:0";

long long ms_since(clock_type::time_point begin) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - begin).count();
}

template <typename Pred>
bool wait_until(Pred pred, int ms = kHangGuardMs) {
  auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (clock_type::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The controller's part: what the manager reported, in order.
class recording_handler : public control_manager_handler {
 public:
  void on_audio_init(int rate, int bits, int frame, int channels) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_order += "audio ";
    m_audio = {rate, bits, frame, channels};
  }
  void on_video_init() override { add("video "); }
  void on_cmd_channel_init() override { add("cmd "); }
  void on_disconnect() override { add("disconnect "); }

  std::string order() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_order;
  }
  std::vector<int> audio() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_audio;
  }
  bool wait_for_disconnect() {
    return wait_until([this] { return order().find("disconnect") != std::string::npos; });
  }

 private:
  void add(const char* what) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_order += what;
  }
  std::mutex m_lock;
  std::string m_order;
  std::vector<int> m_audio;
};

// The desktop side's event lines.
class event_lines {
 public:
  desk_cloud_peer::desk_session::event_sink sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_lines.push_back(line);
    };
  }
  // The count-th line that begins with prefix, waiting for it; "" when it
  // did not come.
  std::string wait_for(const std::string& prefix, size_t count = 1) {
    std::string found;
    wait_until([&] {
      std::lock_guard<std::mutex> guard(m_lock);
      size_t n = 0;
      for (const std::string& line : m_lines) {
        if (line.compare(0, prefix.size(), prefix) == 0 && ++n == count) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

std::string packet_bytes(char fill, size_t size, int index) {
  std::string p(size, fill);
  p[0] = static_cast<char>(index);
  return p;
}

class ControlManagerWan : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VEXA_CLOUD_CHANNEL_WAIT_SECONDS", "30", 1);
    setenv("VEXA_CLOUD_LOGIN_WAIT_SECONDS", "1", 1);
    setenv("VEXA_LAN_NOT_READY_SLEEP_MS", "10", 1);
    nt_set_aes_filter(0, 0, 0);
    m_record = _server_info();
    SERVER_INFO_SET_TEXT(m_record.jid, kJid);
    memcpy(m_record.pwd, sha1_digest(kPassword, strlen(kPassword)).bytes, 20);
    m_record.width = 1024;
    m_record.height = 768;
    m_record.thread_number = 2;
  }
  void TearDown() override {
    end_call();
    for (const char* name :
         {"VEXA_CLOUD_CHANNEL_WAIT_SECONDS", "VEXA_CLOUD_LOGIN_WAIT_SECONDS",
          "VEXA_CLOUD_REPLY_TIMEOUT_MS", "VEXA_LAN_NOT_READY_SLEEP_MS"})
      unsetenv(name);
    nt_set_aes_filter(0, 0, 0);
  }

  desk_cloud_peer::desk_session_options desk_options() {
    desk_cloud_peer::desk_session_options o;
    o.digest = digest_hex(kPassword);
    o.server_type = 3;
    o.video_interval_ms = 1;
    o.audio_interval_ms = 1;
    return o;
  }

  // A manager with its glue and handler, and the desktop side started as
  // soon as the call is placed.
  void prepare(int channels, const desk_cloud_peer::desk_session_options& options) {
    end_call();
    m_events.reset(new event_lines());
    m_glue.reset(new memory_glue(channels));
    m_desk_channels.reset(new memory_desk_channels(&m_glue->call));
    m_manager.reset(new control_manager_wan());
    m_manager->set_handler(&m_handler);
    m_manager->set_jingle_client(m_glue.get());
    m_glue->set_wan_manager(m_manager.get());
    m_glue->on_call = [this, options] {
      m_desk.reset(
          new desk_cloud_peer::desk_session(options, m_desk_channels.get(), m_events->sink()));
      m_desk->start();
    };
  }

  // The controller's stop: the session thread, then the call.
  void stop_session() {
    m_manager->close(true);
    m_glue->jingle_hang_up();
    if (m_desk) m_desk->stop();
  }

  // Ends what the last prepare made, the desktop side's reads first.
  void end_call() {
    if (m_glue) m_glue->call.close();
    if (m_desk) m_desk->stop();
    m_desk.reset();
    m_manager.reset();
  }

  _server_info m_record;
  recording_handler m_handler;
  std::unique_ptr<event_lines> m_events;
  std::unique_ptr<memory_glue> m_glue;
  std::unique_ptr<memory_desk_channels> m_desk_channels;
  std::unique_ptr<control_manager_wan> m_manager;
  std::unique_ptr<desk_cloud_peer::desk_session> m_desk;
};

// The authentication: the request carries the cloud flags (with the command
// and data channels when four are expected) and one band; the answer's
// cloud flags set the module's filter switches and the audio frames per
// packet.
TEST_F(ControlManagerWan, ThreadedAuthenticationAppliesTheCloudFlags) {
  struct row {
    int channels;
    uint8_t cloud_flags;
    const char* request_flags;
    int frames_per_packet;
    int encrypt_control, audio_encrypted, option;
  } rows[] = {
      {3, 0x00, "0010010c", 1, 0, 0, 0},
      {4, 0x08, "0010011c", 2, 0, 0, 0},
      {3, 0x0D, "0010010c", 2, 1, 1, 0},
      {4, 0x02, "0010011c", 1, 0, 0, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.cloud_flags);
    desk_cloud_peer::desk_session_options o = desk_options();
    o.cloud_flags = r.cloud_flags;
    o.resolution = 800 << 16 | 600;
    prepare(r.channels, o);
    _server_info record = m_record;
    EXPECT_EQ(0, m_manager->connect_to_server(&record));
    EXPECT_EQ(kJid, m_glue->called_jid);
    std::string auth = m_events->wait_for("auth request=");
    ASSERT_FALSE(auth.empty());
    const std::string request = auth.substr(auth.find('=') + 1, 400);
    EXPECT_EQ(r.request_flags, request.substr(2 * 28, 8));
    EXPECT_EQ("00", request.substr(2 * 38, 2));  // a size was asked for
    // The record the session runs on; the caller's gets type and version.
    _server_info* session = m_manager->server_info();
    EXPECT_EQ(r.frames_per_packet, session->afs_per_packet);
    EXPECT_EQ(1, session->thread_number);
    EXPECT_EQ(800, session->width);
    EXPECT_EQ(600, session->height);
    EXPECT_EQ(3, record.server_type);
    EXPECT_EQ(0x02000008u, record.server_version);
    int control = -1, audio = -1, option = -1;
    nt_get_aes_filter(&control, &audio, &option);
    EXPECT_EQ(r.encrypt_control, control);
    EXPECT_EQ(r.audio_encrypted, audio);
    EXPECT_EQ(r.option, option);
    stop_session();
  }
}

// Everything a session moves once connected: the video messages, each
// acknowledged on the control channel; the audio frames; the control
// messages by their kind rules; the command channel both ways.
TEST_F(ControlManagerWan, ThreadedSessionMessagesTravelBothWays) {
  packet_file video({packet_bytes('v', 1000, 1), packet_bytes('w', 30000, 2),
                     packet_bytes('x', 7, 3)});
  packet_file audio({"frame-one", "frame-two-longer", "frame-three", "frame-4"});
  desk_cloud_peer::desk_session_options o = desk_options();
  o.caps = lan_protocol::kCapCmdChannel;
  o.cloud_flags = lan_protocol::kCloudTwoFramesPerPacket;
  o.audio_rate = 48000;
  o.video_packets = video.path();
  o.audio_packets = audio.path();
  o.cmd_ping_ms = 5;
  o.cmd_ping_stamp = 77;
  prepare(4, o);
  ASSERT_EQ(0, m_manager->connect_to_server(&m_record));
  EXPECT_EQ("video cmd audio ", m_handler.order());
  EXPECT_EQ((std::vector<int>{48000, 16, 480, 2}), m_handler.audio());
  EXPECT_EQ("ack word=0x12340001", m_events->wait_for("ack word="));
  m_manager->start();

  // Video: the payloads in order, each followed by its acknowledgement
  // (the second carries a pending scale request).
  std::vector<char> buffer(64 * 1024);
  const std::vector<size_t> sizes = {1000, 30000, 7};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(static_cast<int>(sizes[i]),
              m_manager->read_video_data(0, buffer.data(), static_cast<int>(buffer.size())));
    EXPECT_EQ(i + 1, buffer[0]);
    if (i == 1) m_manager->set_scale_request(3);
    m_manager->send_video_ack();
  }
  EXPECT_EQ("ack word=0x12340000", m_events->wait_for("ack word=", 2));
  EXPECT_EQ("ack word=0x12340013", m_events->wait_for("ack word=", 3));
  EXPECT_EQ("ack word=0x12340000", m_events->wait_for("ack word=", 4));

  // Audio: two frames a packet, the second without a channel read.
  std::vector<uint8_t> pcm(2048);
  for (const std::string frame : {"frame-one", "frame-two-longer", "frame-three", "frame-4"}) {
    int n = m_manager->read_audio_data(pcm.data(), static_cast<int>(pcm.size()));
    ASSERT_EQ(static_cast<int>(frame.size()), n);
    EXPECT_EQ(frame, std::string(reinterpret_cast<char*>(pcm.data()), n));
  }

  // Control messages: a double click goes out twice as type 5 (server type
  // 3), a kind-3 message is followed by its type-9 twin, other kinds send
  // nothing.
  control_msg dbl = {4, 0, 0x00c80064};
  m_manager->send_control_msg(1, &dbl, 12);
  control_msg wheel = {8, 0, 0x00c80064};
  m_manager->send_control_msg(3, &wheel, 12);
  control_msg none = {6, 0, 0};
  m_manager->send_control_msg(2, &none, 12);
  control_msg key = {1, 0x41, 0x1e};
  m_manager->send_control_msg(1, &key, 12);
  EXPECT_EQ("control type=0x5 wparam=0x0 lparam=0xc80064", m_events->wait_for("control ", 1));
  EXPECT_EQ("control type=0x5 wparam=0x0 lparam=0xc80064", m_events->wait_for("control ", 2));
  EXPECT_EQ("control type=0x8 wparam=0x0 lparam=0xc80064", m_events->wait_for("control ", 3));
  EXPECT_EQ("control type=0x9 wparam=0x0 lparam=0xc80064", m_events->wait_for("control ", 4));
  EXPECT_EQ("control type=0x1 wparam=0x41 lparam=0x1e", m_events->wait_for("control ", 5));

  // Command channel: the desktop server's pings arrive whole, the
  // viewer's switch and ping reach it, and its ping comes back.
  uint8_t cmd[lan_protocol::kCmdMsgSize];
  ASSERT_EQ(64, m_manager->read_cmd_data(cmd, sizeof(cmd)));
  EXPECT_TRUE(lan_protocol::cmd_msg_is_ping(cmd));
  EXPECT_EQ(77u, lan_protocol::cmd_ping_stamp(cmd));
  m_manager->send_cmd_switch(true);
  m_manager->send_cmd_ping(1234, 5);
  EXPECT_EQ("cmd sub=3 w4=0 w8=0 w12=0 w16=0", m_events->wait_for("cmd sub=3"));
  EXPECT_EQ("cmd sub=1 w4=0 w8=0 w12=1234 w16=5", m_events->wait_for("cmd sub=1"));
  // The echo comes after every ping the desktop side sent before it, however
  // many piled up while the test went this far.
  bool echoed = false;
  const clock_type::time_point pinged = clock_type::now();
  while (!echoed && ms_since(pinged) < kHangGuardMs) {
    ASSERT_EQ(64, m_manager->read_cmd_data(cmd, sizeof(cmd)));
    echoed = lan_protocol::cmd_ping_stamp(cmd) == 1234;
  }
  EXPECT_TRUE(echoed);

  stop_session();
  EXPECT_EQ("video cmd audio ", m_handler.order());  // a stop tells nobody
}

// Audio packets the reader cannot use cost only themselves: a frame that
// points past its packet or exceeds the buffer drops the packet (0), the
// next read takes a new packet; with the audio-encrypted switch a packet
// that cannot be deciphered gives 0 too.
TEST_F(ControlManagerWan, ThreadedBadAudioPacketsAreDroppedOneByOne) {
  desk_cloud_peer::desk_session_options o = desk_options();
  o.audio_rate = 48000;
  prepare(3, o);
  ASSERT_EQ(0, m_manager->connect_to_server(&m_record));
  auto frame = [](uint32_t length, const std::string& bytes) {
    uint8_t raw[4];
    lan_protocol::put_le32(raw, length);
    return std::string(reinterpret_cast<char*>(raw), 4) + bytes;
  };
  const std::string packets[] = {
      frame(50, "short"),           // points past the packet
      frame(5, "first"),            // good
      frame(300, std::string(300, 'x')),  // larger than the reader's buffer
      "ab",                         // no room for a length
      frame(4, "last"),
  };
  for (const std::string& p : packets)
    ASSERT_TRUE(m_glue->call.write(memory_call::kDesk, 2, p.data(), static_cast<int>(p.size())));
  uint8_t buffer[256];
  const int expected[] = {0, 5, 0, 0, 4};
  for (int want : expected) EXPECT_EQ(want, m_manager->read_audio_data(buffer, sizeof(buffer)));
  EXPECT_EQ("last", std::string(reinterpret_cast<char*>(buffer), 4));

  nt_set_aes_filter(0, 1, 0);
  const std::string tiny = frame(4, "tiny");  // 16 bytes or fewer: nothing
  const std::string longer = frame(20, std::string(20, 'e'));
  for (const std::string& p : {tiny, longer})
    ASSERT_TRUE(m_glue->call.write(memory_call::kDesk, 2, p.data(), static_cast<int>(p.size())));
  EXPECT_EQ(0, m_manager->read_audio_data(buffer, sizeof(buffer)));
  EXPECT_EQ(0, m_manager->read_audio_data(buffer, sizeof(buffer)));
  stop_session();
}

// Every failed authentication hangs the call up: rejections keep their
// code, an answer that cannot be read is -1.
TEST_F(ControlManagerWan, ThreadedAFailedAuthenticationHangsUp) {
  struct row {
    const char* name;
    int status;           // the desktop server's status byte (desk rows)
    const char* digest;   // the password the desktop server expects
    std::string raw;      // a raw answer instead of the desktop side
    int result;
  } rows[] = {
      {"busy", 2, kPassword, "", 2},
      {"bad password", 0, "another", "", 1},
      {"unknown status", 9, kPassword, "", 7},
      {"wrong type", 0, "", std::string("\x00\x01\x00\x28", 4) + std::string(40, '\0'), -1},
      {"empty body", 0, "", std::string(4, '\0'), -1},
      {"body too short", 0, "", std::string("\x00\x00\x00\x14", 4) + std::string(20, '\0'), -1},
      {"body too long", 0, "", std::string("\x00\x00\x00\xc5", 4) + std::string(197, '\0'), -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    desk_cloud_peer::desk_session_options o = desk_options();
    o.status = r.status;
    o.digest = digest_hex(r.digest);
    prepare(3, o);
    if (!r.raw.empty()) {
      m_glue->on_call = [this, &r] {
        m_glue->call.write(memory_call::kDesk, 0, r.raw.data(), static_cast<int>(r.raw.size()));
      };
    }
    _server_info record = m_record;
    EXPECT_EQ(r.result, m_manager->connect_to_server(&record));
    EXPECT_EQ(1, m_glue->hang_ups.load());
    EXPECT_EQ("", m_handler.order());
    EXPECT_EQ(0, record.server_type);
    stop_session();
  }
}

// The wait for the channels ends at its time, at a cancel (also one that
// came before the wait began) and when a channel of the call closes (also
// between placing the call and the wait); a call
// that could not be placed is not waited for. Each gives 7 without an
// authentication. A connect right after the login does not wait for it; a
// later one polls the login state.
TEST_F(ControlManagerWan, ThreadedTheChannelWaitEndsAtItsTimeACancelOrAClose) {
  enum action { none, cancel_during, cancel_before, close_during, close_before, not_placed };
  struct row {
    const char* name;
    action what;
    int wait_seconds;
    bool skip_login_wait;
  } rows[] = {
      {"time-out", none, 1, true},
      {"cancel during the wait", cancel_during, 30, false},
      {"cancel before the wait", cancel_before, 30, true},
      {"a channel closes", close_during, 30, true},
      {"a channel closes before the wait", close_before, 30, true},
      {"no call placed", not_placed, 30, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    setenv("VEXA_CLOUD_CHANNEL_WAIT_SECONDS", std::to_string(r.wait_seconds).c_str(), 1);
    log_capture log;
    prepare(3, desk_options());
    m_glue->open_on_call = false;
    m_glue->login_state = r.skip_login_wait ? 3 : 2;
    m_manager->set_skip_login_wait(r.skip_login_wait);
    if (r.what == cancel_before) m_manager->abort_connect();
    m_glue->refuse_call = r.what == not_placed;
    if (r.what == close_before) {
      m_glue->on_call = [] {
        memory_glue::report(0, 15);
        memory_glue::report(1, 13);
      };
    }
    clock_type::time_point acted = clock_type::now();
    std::thread actor([&] {
      if (r.what != cancel_during && r.what != close_during) return;
      if (!wait_until([&] { return m_glue->calls.load() == 1; })) return;
      // Two channels open: the wait goes on until the last or the action.
      memory_glue::report(0, 15);
      memory_glue::report(1, 15);
      acted = clock_type::now();
      if (r.what == cancel_during) m_manager->abort_connect();
      else memory_glue::report(1, 13);
    });
    const clock_type::time_point begin = clock_type::now();
    EXPECT_EQ(7, m_manager->connect_to_server(&m_record));
    actor.join();
    EXPECT_EQ(r.what == cancel_before ? 0 : 1, m_glue->calls.load());
    if (r.what == none) {
      EXPECT_GE(ms_since(begin), 1000);
    } else {
      EXPECT_LT(ms_since(acted), kHangGuardMs);
    }
    EXPECT_EQ("", m_handler.order());
    EXPECT_EQ(r.skip_login_wait, !log.contains("waiting for login state: 1"));
    m_manager->allow_connect();
  }
}

// A desktop server that never answers the authentication: the reply guard
// hangs the call up after the reply time-out, or at once on a cancel.
TEST_F(ControlManagerWan, ThreadedAnUnansweredAuthenticationHangsUp) {
  struct row {
    const char* name;
    const char* timeout_ms;
    bool cancel;
  } rows[] = {{"time-out", "300", false}, {"cancel", "60000", true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    setenv("VEXA_CLOUD_REPLY_TIMEOUT_MS", r.timeout_ms, 1);
    log_capture log;
    prepare(3, desk_options());
    m_glue->on_call = nullptr;  // nobody answers
    clock_type::time_point acted = clock_type::now();
    std::thread actor([&] {
      if (!r.cancel || !wait_until([&] { return log.contains("do_wan_auth read msg.hdr+"); }))
        return;
      acted = clock_type::now();
      m_manager->abort_connect();
    });
    EXPECT_EQ(7, m_manager->connect_to_server(&m_record));
    actor.join();
    EXPECT_LT(ms_since(acted), kHangGuardMs);
    EXPECT_GE(m_glue->hang_ups.load(), 1);
    m_manager->allow_connect();
  }
}

// The guard can run out after the last reply came and before the connect
// disarms it: it has hung the call up by then, so the connect fails as at
// a reply time-out (7, nothing announced, the channels closed) instead of
// reporting a session that drops at once.
TEST_F(ControlManagerWan, ThreadedAGuardFiringAfterTheLastReplyFailsTheConnect) {
  // Long enough for the connecting thread's own work up to its last read;
  // the guard's whole time is waited out after that read.
  setenv("VEXA_CLOUD_REPLY_TIMEOUT_MS", "1000", 1);
  log_capture log;
  prepare(3, desk_options());
  // The replies wait in the call before the connect asks for them, so that
  // no other thread has to run before the guard's time is up: an accepting
  // authentication, then the audio format.
  m_glue->on_call = [this] {
    lan_protocol::auth_response accepted = {};
    accepted.server_type = 3;
    accepted.version1 = 0x00020000;
    accepted.version2 = 0x8;
    uint8_t answer[lan_protocol::kAuthMsgSize];
    lan_protocol::build_auth_response(accepted, answer);
    uint8_t format[lan_protocol::kCloudAudioFormatSize];
    lan_protocol::build_cloud_audio_format({0, 1, 48000, 16, 480}, format);
    m_glue->call.write(memory_call::kDesk, 0, answer, sizeof(answer));
    m_glue->call.write(memory_call::kDesk, 0, format, sizeof(format));
  };
  // The control channel's replies: the header and body of the
  // authentication, then the audio format; after that the guard runs out.
  int control_reads = 0;
  m_glue->after_read = [this, &control_reads](int channel, int length) {
    if (channel != control_manager_wan::kControlChannel || ++control_reads != 3) return;
    wait_until([this] { return m_glue->hang_ups.load() > 0; });
  };
  _server_info record = m_record;
  EXPECT_EQ(7, m_manager->connect_to_server(&record));
  EXPECT_TRUE(log.contains("Read audio fmt pakage size=<20>")) << log.text();
  EXPECT_TRUE(log.contains("no reply in time, hang up"));
  EXPECT_EQ(1, m_glue->hang_ups.load());
  EXPECT_FALSE(m_glue->wait_channels(0));
  EXPECT_EQ("", m_handler.order());
  EXPECT_EQ(0, record.server_type);
}

// A session whose stream is lost ends with on_disconnect, whatever lost
// it; the manager then connects again for the next session.
TEST_F(ControlManagerWan, ThreadedALostStreamEndsTheSessionWithNotification) {
  packet_file video({packet_bytes('v', 100, 1), packet_bytes('w', 100, 2)});
  enum loss { oversize, wrapping, desk_hang_up, command_closed };
  struct row {
    const char* name;
    loss what;
  } rows[] = {
      {"oversize video length", oversize},
      {"wrapping video length", wrapping},
      {"every channel closed", desk_hang_up},
      {"command channel closed", command_closed},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    desk_cloud_peer::desk_session_options o = desk_options();
    o.video_packets = video.path();
    o.loop = true;
    o.caps = lan_protocol::kCapCmdChannel;
    if (r.what == oversize) {
      o.oversize_video_at = 2;
      o.oversize_video_length = 16 * 1024 * 1024;
    } else if (r.what == wrapping) {
      o.oversize_video_at = 2;
    }
    recording_handler handler;
    prepare(4, o);
    m_manager->set_handler(&handler);
    ASSERT_EQ(0, m_manager->connect_to_server(&m_record));
    m_manager->start();
    // Decoder 0's loop and the command-channel receiver's.
    std::thread decoder([&] {
      std::vector<char> buffer(1024 * 1024);
      while (m_manager->read_video_data(0, buffer.data(), static_cast<int>(buffer.size())) > 0) {
      }
    });
    std::thread receiver([&] {
      uint8_t cmd[64];
      while (m_manager->read_cmd_data(cmd, sizeof(cmd)) == 64) {
      }
    });
    if (r.what == desk_hang_up || r.what == command_closed) {
      ASSERT_FALSE(m_events->wait_for("video_sent index=3").empty());
      if (r.what == desk_hang_up) {
        // The peer ended the call: the module closes and reports every channel.
        m_glue->call.close();
        for (int c = 0; c < 4; ++c) memory_glue::report(c, 11);
      } else {
        // The command stream alone ends (as after a reset of its stream).
        m_glue->call.close_channel(3);
      }
    }
    EXPECT_TRUE(handler.wait_for_disconnect());
    // The controller's close after the report: the call goes, readers end.
    m_glue->jingle_hang_up();
    decoder.join();
    receiver.join();
    m_manager->close(true);
    if (m_desk) m_desk->stop();
    EXPECT_EQ("video cmd audio disconnect ", handler.order());
  }
  // The next connect after the last loss works.
  prepare(3, desk_options());
  EXPECT_EQ(0, m_manager->connect_to_server(&m_record));
  stop_session();
}

// The controller's stop while every reader blocks in a channel: the
// session thread ends quietly and the hang-up ends the reads at once.
TEST_F(ControlManagerWan, ThreadedAStopEndsBlockedReadsWithoutNotification) {
  desk_cloud_peer::desk_session_options o = desk_options();
  o.caps = lan_protocol::kCapCmdChannel;
  o.audio_rate = 48000;
  prepare(4, o);
  ASSERT_EQ(0, m_manager->connect_to_server(&m_record));
  m_manager->start();
  // The readers' loops: decoder 0, the audio player, the command receiver.
  std::atomic<int> ended{0};
  std::vector<std::thread> readers;
  readers.emplace_back([&] {
    std::vector<char> buffer(4096);
    while (m_manager->read_video_data(0, buffer.data(), 4096) > 0) {
    }
    ++ended;
  });
  readers.emplace_back([&] {
    uint8_t buffer[2048];
    while (m_manager->read_audio_data(buffer, sizeof(buffer)) >= 0) {
    }
    ++ended;
  });
  readers.emplace_back([&] {
    uint8_t cmd[64];
    while (m_manager->read_cmd_data(cmd, sizeof(cmd)) == 64) {
    }
    ++ended;
  });
  // Let them block.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, ended.load());
  const clock_type::time_point stopped = clock_type::now();
  stop_session();
  for (std::thread& t : readers) t.join();
  EXPECT_LT(ms_since(stopped), kHangGuardMs);
  EXPECT_EQ(3, ended.load());
  EXPECT_EQ("video cmd audio ", m_handler.order());
}

// Without a glue nothing is sent or read and the readers pause instead.
TEST_F(ControlManagerWan, WithoutAGlueNothingMoves) {
  log_capture log;
  control_manager_wan manager;
  manager.set_handler(&m_handler);
  EXPECT_EQ(7, manager.connect_to_server(&m_record));
  control_msg msg = {6, 0, 0};
  manager.send_control_msg(1, &msg, 12);
  EXPECT_TRUE(log.contains("control_manager_wan::m_jingle_client = NULL"));
  EXPECT_EQ(0, manager.send_video_ack());
  char buffer[64];
  EXPECT_EQ(0, manager.read_video_data(0, buffer, sizeof(buffer)));
  EXPECT_EQ(0, manager.read_audio_data(buffer, sizeof(buffer)));
  EXPECT_EQ(0, manager.read_cmd_data(buffer, sizeof(buffer)));
  EXPECT_EQ(0, manager.send_cmd_msg(buffer, sizeof(buffer)));
  EXPECT_FALSE(manager.is_lan_session());
}

}  // namespace
