/*
 * The desktop server's part of one viewing session over the channels of a cloud call, plus the
 * parser for its options. The control thread that start() runs answers the authentication, then
 * starts the media threads under m_lock and reports each control message. stop() sets m_stop and
 * wakes every pause, joins the control thread, then joins the media threads. Only the control
 * thread adds media threads. All threads report through event(), which formats one line and hands
 * it to the owner's sink.
 */
#include "tools/desk_cloud_peer/desk_session.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "tools/desk_media/desk_media.h"
#include "viewer/lan_protocol.h"

using namespace lan_protocol;

namespace desk_cloud_peer {

namespace {

const int kControlChannel = 0;
const int kVideoChannel = 1;
const int kAudioChannel = 2;
const int kCommandChannel = 3;

// Base 0 takes "16", "0x10" (16) and "010" (8). Trailing text such as "16ms" is rejected, and so
// is an empty string, which leaves end at text.
bool parse_number(const char* text, long long* out) {
  char* end = nullptr;
  *out = strtoll(text, &end, 0);
  return end != text && end != nullptr && *end == '\0';
}

// One CELT frame as the cloud audio packet carries it: its length, then it.
void append_frame(std::string* packet, const std::string& frame) {
  // A frame of 38 bytes becomes 4 length bytes from put_le32 followed by those 38, 42 bytes in
  // all.
  uint8_t length[4];
  put_le32(length, static_cast<uint32_t>(frame.size()));
  packet->append(reinterpret_cast<const char*>(length), 4);
  packet->append(frame);
}

}  // namespace

const char desk_session_options::kUsage[] =
    "Desktop side of the viewing session (as desk_server_sim, in the cloud forms):\n"
    "  --desk-session        run it on every call of the account's viewer, with:\n"
    "  --digest HEX40        expected password digest; another gets status 1 (any)\n"
    "  --status N            status byte for the right digest (0)\n"
    "  --cloud-flags N       cloud flags of the answer (0): 0x01 encrypted control,\n"
    "                        0x04 encrypted audio, 0x08 two audio frames a packet\n"
    "  --caps N              capability word (0): 0x02 time stamps, 0x04 unicode keys,\n"
    "                        0x10 command channel, 0x20 data channel\n"
    "  --server-type N --version1 N --version2 N   (1, 0x00020000, 0x00000008)\n"
    "  --resolution WxH      granted resolution (none)\n"
    "  --audio-rate N --audio-bits N --audio-frame N   audio format (0 16 480;\n"
    "                        rate 0 = no audio)\n"
    "  --video-packets FILE --audio-packets FILE   packet files (32-bit little-endian\n"
    "                        length, then the bytes, per packet)\n"
    "  --loop                send the packet files over and over\n"
    "  --video-interval-ms N --audio-interval-ms N   pacing (33, 20)\n"
    "  --cmd-ping-ms N       a ping on the command channel every N ms (0 = off)\n"
    "  --cmd-ping-stamp N    the stamp those pings carry at offset 12 (0)\n"
    "  --oversize-video-at K video message K announces --oversize-video-length\n"
    "                        (0xFFFFFFF8) payload bytes and carries none\n"
    "Session events: desk_session starts|ends (all channels of a call open, one\n"
    "closed), auth request=<hex> digest_ok= status=, audio_format rate=, ack word=,\n"
    "control type= wparam= lparam=, cmd sub= w4= w8= w12= w16=, video_sent index=\n"
    "size=, video_oversize_sent index= length=, audio_sent index= frames= size=,\n"
    "cmd_ping_sent stamp=, closed role=control|cmd.\n";

// True for every option it knows, even when *error was set. The caller tells a bad value from a
// good one only by *error. A valued option at the end of argv reports its missing value without
// advancing *i.
bool desk_session_options::parse(int argc, char** argv, int* i, std::string* error) {
  const std::string a = argv[*i];
  static const char* const kValued[] = {
      "--digest", "--status", "--cloud-flags", "--caps", "--server-type", "--version1",
      "--version2", "--resolution", "--audio-rate", "--audio-bits", "--audio-frame",
      "--video-packets", "--audio-packets", "--video-interval-ms", "--audio-interval-ms",
      "--cmd-ping-ms", "--cmd-ping-stamp", "--oversize-video-at", "--oversize-video-length"};
  if (a == "--desk-session" || a == "--loop") {
    (a == "--loop" ? loop : enabled) = true;
    return true;
  }
  bool valued = false;
  for (const char* name : kValued) valued = valued || a == name;
  if (!valued) return false;
  if (*i + 1 >= argc) {
    *error = a + " needs a value";
    return true;
  }
  // *i now points at the value, so the caller's next step moves past both.
  const char* value = argv[++*i];
  long long n = 0;
  if (a == "--digest") {
    uint8_t raw[20];
    if (!desk_media::from_hex(value, raw, sizeof(raw)))
      *error = "--digest wants 40 hexadecimal digits";
    digest = value;
  } else if (a == "--video-packets") {
    video_packets = value;
  } else if (a == "--audio-packets") {
    audio_packets = value;
  } else if (a == "--resolution") {
    unsigned w = 0, h = 0;
    if (sscanf(value, "%ux%u", &w, &h) != 2) *error = "--resolution wants WxH";
    // 1280x720 gives (1280 << 16) | 720 = 0x050002D0; each part keeps only its low 16 bits.
    resolution = (w & 0xFFFF) << 16 | (h & 0xFFFF);
  } else if (!parse_number(value, &n)) {
    *error = a + ": not a number: " + value;
  } else if (a == "--status") {
    status = static_cast<int>(n);
  } else if (a == "--cloud-flags") {
    // The casts keep only the low bits: --cloud-flags 0x109 stores 0x09.
    cloud_flags = static_cast<uint8_t>(n);
  } else if (a == "--caps") {
    caps = static_cast<uint32_t>(n);
  } else if (a == "--server-type") {
    server_type = static_cast<int>(n);
  } else if (a == "--version1") {
    version1 = static_cast<uint32_t>(n);
  } else if (a == "--version2") {
    version2 = static_cast<uint32_t>(n);
  } else if (a == "--audio-rate") {
    audio_rate = static_cast<uint32_t>(n);
  } else if (a == "--audio-bits") {
    audio_bits = static_cast<uint32_t>(n);
  } else if (a == "--audio-frame") {
    audio_frame = static_cast<uint32_t>(n);
  } else if (a == "--video-interval-ms") {
    video_interval_ms = static_cast<int>(n);
  } else if (a == "--audio-interval-ms") {
    audio_interval_ms = static_cast<int>(n);
  } else if (a == "--cmd-ping-ms") {
    cmd_ping_ms = static_cast<int>(n);
  } else if (a == "--cmd-ping-stamp") {
    cmd_ping_stamp = static_cast<uint32_t>(n);
  } else if (a == "--oversize-video-at") {
    oversize_video_at = static_cast<int>(n);
  } else if (a == "--oversize-video-length") {
    oversize_video_length = static_cast<uint32_t>(n);
  }
  return true;
}

desk_session::desk_session(const desk_session_options& options, desk_channels* channels,
                           event_sink events)
    : m_options(options), m_channels(channels), m_events(std::move(events)), m_stop(false) {}

desk_session::~desk_session() { stop(); }

// Lines are cut at 1023 characters. Without a sink the line is dropped.
void desk_session::event(const char* fmt, ...) {
  char line[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof(line), fmt, args);
  va_end(args);
  if (m_events) m_events(line);
}

void desk_session::start() {
  // Cleared so a session stopped earlier can start again; stop() has emptied m_media by then.
  m_stop.store(false);
  m_control = std::thread(&desk_session::serve_control, this);
}

// m_stop is set under m_lock. A pause then cannot miss the wake, and serve_control's
// check-then-add sees it: either the media threads were added and get joined below, or none are
// added.
void desk_session::stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop.store(true);
    m_wake.notify_all();
  }
  if (m_control.joinable()) m_control.join();
  // The control thread has ended: nothing adds media threads any more.
  for (std::thread& t : m_media)
    if (t.joinable()) t.join();
  m_media.clear();
}

// A zero or negative ms does not wait. The result is false once stop() has come.
bool desk_session::pause(int ms) {
  std::unique_lock<std::mutex> guard(m_lock);
  m_wake.wait_for(guard, std::chrono::milliseconds(ms > 0 ? ms : 0),
                  [this] { return m_stop.load(); });
  return !m_stop.load();
}

void desk_session::serve_control() {
  // A failed or refused authentication ends the control thread with no media threads started.
  if (!answer_auth()) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_stop.load()) {
      m_media.emplace_back(&desk_session::send_video, this);
      if (m_options.audio_rate != 0) m_media.emplace_back(&desk_session::send_audio, this);
      // The command threads run only when the capability word has kCapCmdChannel set. send_pings
      // still returns at once when --cmd-ping-ms is 0.
      if (m_options.caps & kCapCmdChannel) {
        m_media.emplace_back(&desk_session::read_commands, this);
        m_media.emplace_back(&desk_session::send_pings, this);
      }
    }
  }
  uint8_t raw[kControlMsgSize];
  // Only a read of exactly kControlMsgSize bytes continues; a short read or a closed channel ends
  // the loop.
  while (m_channels->read(kControlChannel, raw, sizeof(raw)) == static_cast<int>(sizeof(raw))) {
    const control_msg msg = decode_control_msg(raw);
    if (msg.type == kControlVideoAck)
      event("ack word=0x%08x", msg.wparam);
    else
      event("control type=0x%x wparam=0x%x lparam=0x%x", msg.type, msg.wparam, msg.lparam);
  }
  event("closed role=control");
}

bool desk_session::answer_auth() {
  uint8_t request[kAuthMsgSize];
  if (m_channels->read(kControlChannel, request, sizeof(request)) !=
      static_cast<int>(sizeof(request))) {
    event("closed role=control");
    return false;
  }
  bool digest_ok = true;
  uint8_t want[20];
  // Bytes 4..23 of the request are compared with the 40-digit --digest. With no digest, any
  // request passes.
  if (!m_options.digest.empty())
    digest_ok =
        desk_media::from_hex(m_options.digest, want, 20) && memcmp(want, request + 4, 20) == 0;
  // A wrong digest always gets status 1. With the right one, --status 3 sends 3.
  const uint8_t status = digest_ok ? static_cast<uint8_t>(m_options.status) : 1;
  event("auth request=%s digest_ok=%d status=%d",
        desk_media::to_hex(request, sizeof(request)).c_str(), digest_ok ? 1 : 0, status);

  auth_response resp = {};
  resp.status = status;
  resp.cloud_flags = m_options.cloud_flags;
  resp.server_type = static_cast<uint16_t>(m_options.server_type);
  resp.capabilities = m_options.caps;
  resp.version1 = m_options.version1;
  resp.version2 = m_options.version2;
  resp.resolution = m_options.resolution;
  uint8_t reply[kAuthMsgSize];
  build_auth_response(resp, reply);
  // A nonzero status ends the session after the answer, before the audio format and any media
  // thread. With --status 3 the viewer receives only the answer.
  if (!m_channels->write(kControlChannel, reply, sizeof(reply)) || status != 0) return false;

  uint8_t format[kCloudAudioFormatSize];
  build_cloud_audio_format(cloud_audio_format{0, 1, m_options.audio_rate, m_options.audio_bits,
                                              m_options.audio_frame},
                           format);
  if (!m_channels->write(kControlChannel, format, sizeof(format))) return false;
  event("audio_format rate=%u bits=%u frame=%u", m_options.audio_rate, m_options.audio_bits,
        m_options.audio_frame);
  return true;
}

void desk_session::send_video() {
  std::vector<std::string> packets;
  if (!desk_media::load_packets(m_options.video_packets, &packets)) {
    event("video_packets unreadable path=%s", m_options.video_packets.c_str());
    return;
  }
  std::string message;
  desk_media::play_packets(packets, m_options.video_interval_ms, m_options.loop,
                           [&](int index, const std::string& packet) {
    uint8_t header[kVideoMessageHeaderSize];
    // The oversize message is the header alone: its announced length is sent, and the file's
    // packet for that index is not.
    if (index == m_options.oversize_video_at) {
      build_video_message_header(
          video_message_header{static_cast<uint32_t>(index), m_options.oversize_video_length},
          header);
      if (!m_channels->write(kVideoChannel, header, sizeof(header))) return false;
      event("video_oversize_sent index=%d length=%u", index, m_options.oversize_video_length);
      return true;
    }
    build_video_message_header(
        video_message_header{static_cast<uint32_t>(index), static_cast<uint32_t>(packet.size())},
        header);
    // Header and payload go out in one write, so nothing else on the channel comes between them.
    // message is reused across packets.
    message.assign(reinterpret_cast<const char*>(header), sizeof(header));
    message.append(packet);
    if (!m_channels->write(kVideoChannel, message.data(), static_cast<int>(message.size())))
      return false;
    event("video_sent index=%d size=%zu", index, packet.size());
    return true;
  }, &m_stop);
}

void desk_session::send_audio() {
  std::vector<std::string> frames;
  if (!desk_media::load_packets(m_options.audio_packets, &frames)) {
    event("audio_packets unreadable path=%s", m_options.audio_packets.c_str());
    return;
  }
  const int per_packet = (m_options.cloud_flags & kCloudTwoFramesPerPacket) ? 2 : 1;
  std::string packet;
  int in_packet = 0, sent = 0;
  desk_media::play_packets(frames, m_options.audio_interval_ms, m_options.loop,
                           [&](int index, const std::string& frame) {
    append_frame(&packet, frame);
    // With two frames a packet, the first frame only waits. Frames of 40 and 38 bytes go out as
    // one packet of 4+40+4+38 = 86 bytes, reported with frames=2.
    if (++in_packet < per_packet) return true;
    if (!m_channels->write(kAudioChannel, packet.data(), static_cast<int>(packet.size())))
      return false;
    // The index reported counts packets written, not frames read.
    event("audio_sent index=%d frames=%d size=%zu", ++sent, in_packet, packet.size());
    packet.clear();
    in_packet = 0;
    return true;
  }, &m_stop);
}

void desk_session::read_commands() {
  uint8_t msg[kCmdMsgSize];
  while (m_channels->read(kCommandChannel, msg, sizeof(msg)) == static_cast<int>(sizeof(msg))) {
    event("cmd sub=%d w4=%u w8=%u w12=%u w16=%u", cmd_msg_sub_type(msg), get_le32(msg + 4),
          get_le32(msg + 8), get_le32(msg + 12), get_le32(msg + 16));
    // A ping from the viewer comes back as the desktop server's ping reply.
    if (cmd_msg_is_ping(msg)) m_channels->write(kCommandChannel, msg, sizeof(msg));
  }
  event("closed role=cmd");
}

void desk_session::send_pings() {
  if (m_options.cmd_ping_ms <= 0) return;
  // The first ping goes out one interval after start, not at once. Pings end on stop() or on the
  // first failed write.
  while (pause(m_options.cmd_ping_ms)) {
    uint8_t msg[kCmdMsgSize];
    build_cmd_ping(m_options.cmd_ping_stamp, 0, msg);
    if (!m_channels->write(kCommandChannel, msg, sizeof(msg))) return;
    event("cmd_ping_sent stamp=%u", m_options.cmd_ping_stamp);
  }
}

}  // namespace desk_cloud_peer
