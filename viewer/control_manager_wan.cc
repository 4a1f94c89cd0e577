/*
 * Runs a viewing session over a cloud call placed through a jingle client instead of direct
 * sockets: control, video, audio and command traffic are channels of that one call.
 * connect_to_server waits for the cloud login, places the call to the server's jid, waits for the
 * channels, then authenticates, sends the first video ack and reads the audio format while a reply
 * guard thread stands by to hang the call up if no reply comes in time or the connect is aborted.
 * Afterwards decoder, audio and command threads read their channels, and a lost stream writes a
 * word to the session pipe through abort(true). The session thread in run() waits only on that
 * pipe and ends the session, calling on_disconnect unless the word asked for a quiet quit or a
 * halt is under way. m_abort, the guard state under m_guard_lock and the audio packet cursor are
 * shared between these steps.
 */
#include "viewer/control_manager_wan.h"

#include <errno.h>
#include <poll.h>
#include <string.h>

#include <chrono>

#include "cloud/nt_api.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "viewer/benchmark_collector.h"
#include "viewer/jingle_client.h"

VEXA_FILE_LOGGER("control_manager_wan")

control_manager_wan::control_manager_wan()
    : m_jingle_client(nullptr),
      m_audio_packet(nullptr),
      m_audio_size(0),
      m_audio_offset(0),
      m_audio_frames(0),
      m_encrypted_audio_logged(false),
      m_guard_done(true),
      m_guard_fired(false) {
  m_server = _server_info();
  memset(m_cipher_buffer, 0, sizeof(m_cipher_buffer));
  memset(m_packet_buffer, 0, sizeof(m_packet_buffer));
}

// Halts the session thread, then disarms the reply guard; with no guard thread running, disarming
// only sets the done flag.
control_manager_wan::~control_manager_wan() {
  halt(true);
  disarm_reply_guard();
}

// Returns kConnectFailed without touching any state when the server or the glue is missing;
// otherwise the authentication result, turned into kConnectFailed when video or audio setup fails,
// when the guard fired, or when an abort cut a reply short.
connect_status control_manager_wan::connect_to_server(_server_info* server) {
  connect_status status = lan_protocol::kConnectFailed;
  log_print(1, "control_manager_wan::connect_to_wwan_server+ host:%s", server ? server->jid : "");
  jingle_client* glue = m_jingle_client.load();
  if (server == nullptr || glue == nullptr) {
    log_print(1, "control_manager_wan::connect_to_wwan_server- status:%d", status);
    return status;
  }
  join_ended_session_thread();
  // A fresh session pipe, before any reader can start; it also takes over
  // an abort that came before this connect (a cancel before the wait).
  begin_connect();
  m_server = *server;
  // A packet half served in the last session must not be resumed: the cursor would still point at
  // frames of the old call.
  reset_audio_packet();
  m_encrypted_audio_logged = false;

  // Returns on login, on abort or when the polls are spent; the connect goes on in every case and
  // only the abort checks below stop it.
  wait_for_login(glue);
  bool placed = false;
  if (!m_abort.load()) {
    glue->jingle_call_init();
    // A call that could not be placed opens no channel: no wait for them.
    placed = glue->jingle_call_to(m_server.jid);
    log_print(1, "control_manager_wan::connect_to_wwan_server server_address:%s", m_server.jid);
  }

  audio_format format = {0, 0, 0, 0};
  // A setting of zero or less still waits one second rather than not at all.
  const int wait_seconds = clamp_ms(vexa::settings::cloud_channel_wait_seconds());
  // wait_channels gets &m_abort so an abort ends the wait early; m_abort is checked again after it
  // because the wait can succeed just as an abort arrives.
  if (placed && !m_abort.load() &&
      glue->wait_channels(wait_seconds > 0 ? wait_seconds : 1, &m_abort) && !m_abort.load()) {
    log_print(1, "control_manager_wan::wait channel state ok...");
    log_print(1, "control_manager_wan::get channel state ready");
    // Armed just before the replies are read: do_auth and connect_audio block on control channel
    // reads, and only a hang-up by the guard ends them.
    arm_reply_guard(glue);
    status = do_auth();
    if (status == 0) {
      const bool video = connect_video();
      // With the command channel both command paths are the one channel 3.
      const bool audio = connect_audio(&format);
      status = video && audio ? 0 : lan_protocol::kConnectFailed;
    }
    // Disarming joins the guard thread, so m_guard_fired is final when it is tested next.
    disarm_reply_guard();
    // A guard that fired has hung the call up, also after the last reply
    // came: the connect failed. Replies cut short by an abort or the guard
    // are a failed connect, not an unreadable answer.
    if (m_guard_fired.load() || (status != 0 && m_abort.load()))
      status = lan_protocol::kConnectFailed;
  } else {
    log_print(1, "control_manager_wan::wait channel state failed!");
  }

  if (status == 0) announce_session(m_server.cmd_channel, format, server);
  end_connect();
  log_print(1, "control_manager_wan::connect_to_wwan_server- status:%d", status);
  return status;
}

// Polls once a second, up to cloud_login_wait_seconds times, and stops as soon as get_login_status
// gives 3; for example a setting of 5 makes at most five checks, and zero or less makes none.
void control_manager_wan::wait_for_login(jingle_client* glue) {
  // The first connect after a cloud login skips the wait once.
  if (m_skip_login_wait.exchange(false)) return;
  const long long polls = vexa::settings::cloud_login_wait_seconds();
  for (long long i = 1; i <= polls && !m_abort.load(); ++i) {
    if (glue->get_login_status(false) == 3) return;
    log_print(1, "control_manager_wan::connect_to_wwan_server waiting for login state: %d",
              static_cast<int>(i));
    // A pause cut short by an abort ends the wait at once.
    if (!pause_unless_aborted(1000)) return;
  }
}

// Wakes the guard under its lock so it cannot miss the wake-up between its checks and its wait;
// seeing m_abort with the guard not done, it hangs up the call. The channel wait is cancelled as
// well so a connect still waiting for channels returns.
void control_manager_wan::abort_connect() {
  control_manager::abort_connect();
  {
    std::lock_guard<std::mutex> guard(m_guard_lock);
    m_guard_cond.notify_all();
  }
  jingle_client* glue = m_jingle_client.load();
  if (glue != nullptr) glue->cancel_channel_wait();
}

// Disarms any earlier guard first, so at most one guard thread runs. A timeout setting of zero or
// less gives a deadline of now: the loop never waits and the guard hangs up at once unless it was
// disarmed before it took the lock.
void control_manager_wan::arm_reply_guard(jingle_client* glue) {
  disarm_reply_guard();
  {
    std::lock_guard<std::mutex> guard(m_guard_lock);
    m_guard_done = false;
  }
  m_guard_fired.store(false);
  const long long timeout_ms = vexa::settings::cloud_reply_timeout_ms();
  m_guard = std::thread([this, glue, timeout_ms] {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    std::unique_lock<std::mutex> guard(m_guard_lock);
    // The loop absorbs spurious wake-ups; each pass rechecks done, abort and the deadline.
    while (!m_guard_done && !m_abort.load() && std::chrono::steady_clock::now() < deadline)
      m_guard_cond.wait_until(guard, deadline);
    // Disarm won the race: the call stays up.
    if (m_guard_done) return;
    m_guard_fired.store(true);
    // Unlocked before the hang-up so disarm_reply_guard can set the done flag without waiting; its
    // join still waits for the hang-up to return.
    guard.unlock();
    log_print(1, "control_manager_wan::connect_to_wwan_server %s, hang up",
              m_abort.load() ? "aborted" : "no reply in time");
    // Ends the module's blocked read on the control channel.
    glue->jingle_hang_up();
  });
}

// Sets the flag and wakes the guard under the lock, then joins, so once this returns no guard can
// hang up later.
void control_manager_wan::disarm_reply_guard() {
  {
    std::lock_guard<std::mutex> guard(m_guard_lock);
    m_guard_done = true;
    m_guard_cond.notify_all();
  }
  if (m_guard.joinable()) m_guard.join();
}

// A short read counts as failure; partial data is not pieced together.
bool control_manager_wan::read_control_exactly(jingle_client* glue, void* buffer, int length) {
  return glue->read(kControlChannel, buffer, length) == length;
}

// Sends the authentication request on the control channel, with flags chosen by whether the call
// has four channels, then reads a reply header and body. Any nonzero result, including -1 for an
// unreadable reply, hangs the call up before returning.
connect_status control_manager_wan::do_wan_auth() {
  connect_status status = lan_protocol::kConnectFailed;
  log_print(1, "control_manager_wan::do_wwan_auth+");
  jingle_client* glue = m_jingle_client.load();
  if (glue == nullptr || m_abort.load()) {
    log_print(1, "control_manager_wan::do_wwan_auth- return status:%d", status);
    return status;
  }
  m_server.thread_number = 1;
  uint8_t request[lan_protocol::kAuthMsgSize];
  lan_protocol::build_auth_request(
      m_server, lan_protocol::cloud_auth_flags(glue->channel_count() == 4), request);
  glue->write(kControlChannel, request, sizeof(request));

  uint8_t header[lan_protocol::kMsgHdrSize] = {0, 0, 0, 0};
  uint8_t body[lan_protocol::kAuthBodySize];
  memset(body, 0, sizeof(body));
  log_print(1, "control_manager_wan::do_wan_auth read msg.hdr+");
  bool ok = read_control_exactly(glue, header, sizeof(header));
  log_print(1, "control_manager_wan::do_wan_auth read msg.hdr-");
  lan_protocol::msg_hdr hdr = lan_protocol::read_msg_hdr(header);
  // The length must be 1..kAuthBodySize before any body is read, so for example a header
  // announcing 0 or more than the body buffer holds fails without reading on.
  ok = ok && hdr.type == lan_protocol::kTypeReply && hdr.length > 0 &&
       hdr.length <= lan_protocol::kAuthBodySize;
  ok = ok && read_control_exactly(glue, body, hdr.length);
  lan_protocol::auth_response resp;
  // A body too short to hold every field read is no answer at all.
  if (!ok || !lan_protocol::parse_auth_response(body, hdr.length, &resp)) {
    status = -1;
  } else {
    status = lan_protocol::auth_status_result(resp.status);
    log_print(1, "%s", lan_protocol::auth_status_text(resp.status, true));
    if (status == 0) {
      lan_protocol::apply_auth_response(resp, true, &m_server);
      // The cloud flags set the module's encryption filter and how many audio frames each packet
      // carries, which read_audio_data relies on.
      const uint8_t flags = resp.cloud_flags;
      nt_set_aes_filter(flags & lan_protocol::kCloudEncryptControl,
                        flags & lan_protocol::kCloudAudioEncrypted,
                        flags & lan_protocol::kCloudOption);
      m_server.afs_per_packet = (flags & lan_protocol::kCloudTwoFramesPerPacket) ? 2 : 1;
      log_print(1, "control_manager::do_wan_auth audio afs_per+packet=<%d>",
                m_server.afs_per_packet);
      notify_need_upgrade();
    }
  }
  if (status != 0) glue->jingle_hang_up();
  log_print(1, "control_manager_wan::do_wwan_auth- return status:%d", status);
  return status;
}

// wait_channels(0) only checks that the channels are up; the first video ack is sent then, and the
// result is true in every case, so video setup never fails the connect.
bool control_manager_wan::connect_video() {
  jingle_client* glue = m_jingle_client.load();
  if (glue != nullptr && glue->wait_channels(0)) {
    uint8_t raw[lan_protocol::kControlMsgSize];
    lan_protocol::encode_control_msg(
        control_msg{lan_protocol::kControlVideoAck, lan_protocol::kAckFirst, 0}, raw);
    glue->write(kControlChannel, raw, sizeof(raw));
  }
  return true;
}

// Reads the fixed-size audio format packet from the control channel. format is filled even after a
// short read (the zeroed buffer then gives zeros) and channels is always 2; only a short read or a
// missing format fails, while a zero sample rate is logged yet still succeeds.
bool control_manager_wan::connect_audio(audio_format* format) {
  log_print(1, "control_manager_wan::connect_wwan_audio+");
  jingle_client* glue = m_jingle_client.load();
  uint8_t raw[lan_protocol::kCloudAudioFormatSize];
  memset(raw, 0, sizeof(raw));
  int got = glue != nullptr ? glue->read(kControlChannel, raw, sizeof(raw)) : 0;
  log_print(1, "control_manager_wan::Read audio fmt pakage size=<%d>", got);
  const lan_protocol::cloud_audio_format wire = lan_protocol::parse_cloud_audio_format(raw);
  format->sample_rate = static_cast<int32_t>(wire.sample_rate);
  format->bits_per_sample = static_cast<int32_t>(wire.bits_per_sample);
  format->frame_size = static_cast<int32_t>(wire.frame_size);
  format->channels = 2;
  log_print(1, "control_manager_wan::connect_audio SampleRate:%d BitPerSample:%d FrameSize:%d",
            format->sample_rate, format->bits_per_sample, format->frame_size);
  bool ok = true;
  if (got != static_cast<int>(sizeof(raw))) {
    log_print(1, "control_manager_wan::Audio read format failed");
    ok = false;
  } else if (wire.present == 0) {
    log_print(1, "control_manager_wan::Audio read format package failed");
    ok = false;
  } else if (format->sample_rate == 0) {
    log_print(1, "control_manager_wan::Audio not supported");
  }
  log_print(1, "control_manager_wan::connect_wwan_audio-");
  return ok;
}

// abort(true) drops the word while a halt is under way.
void control_manager_wan::lost_stream(const char* what) {
  // During a close the session thread is already halting: the word then
  // waits unread in the pipe, which the next connect renews.
  log_print(1, "control_manager_wan::%s stream lost, session ends", what);
  abort(true);
}

// Reads a fixed-size header, then exactly the payload length it announces. Every other outcome,
// whether a short header, a length below 1, a length above capacity or a short payload, ends the
// session and returns -1.
int control_manager_wan::read_video_data(int band, void* buffer, int capacity) {
  jingle_client* glue = m_jingle_client.load();
  if (glue == nullptr || buffer == nullptr) {
    log_print(1, "control_manager_wan::read_video_data video socket not ready");
    sleep_ms(vexa::settings::lan_not_ready_sleep_ms());
    return 0;
  }
  uint8_t raw[lan_protocol::kVideoMessageHeaderSize];
  memset(raw, 0, sizeof(raw));
  long got = glue->read(kVideoChannel, raw, sizeof(raw));
  if (got == static_cast<long>(sizeof(raw))) {
    const int32_t length =
        static_cast<int32_t>(lan_protocol::parse_video_message_header(raw).length);
    // Set here so the log below shows the announced length when the payload is refused.
    got = length;
    if (length < 1) {
      // Nothing to read: a stream that announces no payload is broken.
    } else if (length > capacity) {
      // No picture of the session fits: its decoder could only stop and
      // leave a frozen picture, so the stream counts as lost.
      log_print(1, "control_manager_wan::video buffer recv overflow");
    } else {
      got = glue->read(kVideoChannel, buffer, length);
      if (got == length) {
        // Only complete payloads count towards the bit rate.
        benchmark_collector* stats = m_benchmark;
        if (stats != nullptr) stats->m_bps.cur += static_cast<uint32_t>(length);
        return length;
      }
    }
  }
  log_print(1, "control_manager_wan::read_video_data_wan return size:%ld close by server ?", got);
  lost_stream("video");
  return -1;
}

void control_manager_wan::reset_audio_packet() {
  m_audio_packet = nullptr;
  m_audio_size = 0;
  m_audio_offset = 0;
  m_audio_frames = 0;
}

// Hands out one frame per call. With one frame per packet the packet is read straight into the
// caller's buffer; with two it goes into m_packet_buffer and the cursor serves its frames over two
// calls. Example: a 13-byte packet holding length 3, three bytes, length 2, two bytes gives 3
// (offset 7), then 2 (offset 13, two frames, cursor reset).
int control_manager_wan::read_audio_data(void* buffer, int capacity) {
  jingle_client* glue = m_jingle_client.load();
  if (glue == nullptr || buffer == nullptr) {
    log_print(1, "control_manager_wan:: audio socket not ready");
    sleep_ms(vexa::settings::lan_not_ready_sleep_ms());
    return 0;
  }
  const int frames = m_server.afs_per_packet == 2 ? 2 : 1;
  int encrypted = 0;
  nt_get_aes_filter(nullptr, &encrypted, nullptr);

  if (m_audio_packet == nullptr) {
    uint8_t* target = frames == 2 ? m_packet_buffer : static_cast<uint8_t*>(buffer);
    int room = capacity;
    // Caps the read at the packet buffer so a large caller capacity cannot overrun it.
    if (frames == 2 && room > static_cast<int>(sizeof(m_packet_buffer)))
      room = sizeof(m_packet_buffer);
    int size = 0;
    long got;
    if (encrypted) {
      got = glue->read(kAudioChannel, m_cipher_buffer, sizeof(m_cipher_buffer));
      if (got > 16) {
        // The module's cipher writes nothing: the packet is dropped.
        nt_aes_decrypt(m_cipher_buffer, static_cast<int>(got), target, &size);
        if (!m_encrypted_audio_logged) {
          log_print(1, "control_manager_wan::read_audio_data encrypted audio is not decoded");
          m_encrypted_audio_logged = true;
        }
        // A decrypted size out of range drops the packet rather than pointing the cursor past the
        // buffer.
        if (size < 0 || size > room) size = 0;
      }
    } else {
      got = room > 0 ? glue->read(kAudioChannel, target, room) : 0;
      size = got > 0 ? static_cast<int>(got) : 0;
    }
    // Unlike video, a failed audio read writes no session word here; it only returns -1.
    if (got < 0) {
      log_print(1, "control_manager_wan::read_audio_data return size:%ld close by server ?", got);
      return -1;
    }
    if (size == 0) return 0;
    m_audio_packet = target;
    m_audio_size = size;
    m_audio_offset = 0;
    m_audio_frames = 0;
  }

  // One frame: a 32-bit little-endian length and that many CELT bytes.
  const int left = m_audio_size - m_audio_offset;
  uint32_t length = 0;
  if (left >= 4) length = lan_protocol::get_le32(m_audio_packet + m_audio_offset);
  // Fewer than four bytes left, a length past the packet's end or past the caller's capacity
  // discards the whole packet; for example 6 bytes left and length 3 fails, since only 2 bytes
  // follow the length.
  if (left < 4 || length > static_cast<uint32_t>(left - 4) ||
      length > static_cast<uint32_t>(capacity)) {
    reset_audio_packet();
    return 0;
  }
  // May overlap: the packet was read into the caller's buffer.
  memmove(buffer, m_audio_packet + m_audio_offset + 4, length);
  m_audio_offset += static_cast<int>(length) + 4;
  // With one frame per packet the cursor resets after the first frame even if bytes remain.
  if (++m_audio_frames >= frames) reset_audio_packet();
  return static_cast<int>(length);
}

// A result below 1 ends the session with notification, as the command path is then gone.
int control_manager_wan::read_cmd_data(void* buffer, int length) {
  jingle_client* glue = m_jingle_client.load();
  if (glue == nullptr || buffer == nullptr || length <= 0) return 0;
  int got = glue->read(kCommandChannel, buffer, length);
  if (got < 1) lost_stream("command");
  return got;
}

// Returns the glue's write result as is; nothing is sent for a null buffer or a nonpositive
// length.
int control_manager_wan::send_cmd_msg(const void* buffer, int length) {
  jingle_client* glue = m_jingle_client.load();
  if (glue == nullptr || buffer == nullptr || length <= 0) return 0;
  return glue->write(kCommandChannel, buffer, length);
}

// Clamps length to kControlMsgSize, then writes the first length bytes of each fully encoded
// message that send_by_kind passes on; for example a length of 100 above the size is cut to the
// size.
void control_manager_wan::send_control_msg(int kind, control_msg* msg, int length) {
  jingle_client* glue = m_jingle_client.load();
  if (glue == nullptr) {
    log_print(1, "control_manager_wan::m_jingle_client = NULL");
    return;
  }
  if (msg == nullptr) return;
  if (length > lan_protocol::kControlMsgSize) length = lan_protocol::kControlMsgSize;
  if (length <= 0) return;
  // A failed write is only logged (by the glue).
  send_by_kind(kind, msg, [&](const control_msg& one) {
    uint8_t raw[lan_protocol::kControlMsgSize];
    lan_protocol::encode_control_msg(one, raw);
    return glue->write(kControlChannel, raw, length);
  });
}

// The ack word is taken before the glue check, so it is used up even when nothing is sent.
int control_manager_wan::send_video_ack() {
  const uint32_t word = take_ack_word();
  jingle_client* glue = m_jingle_client.load();
  if (glue == nullptr) return 0;
  uint8_t raw[lan_protocol::kControlMsgSize];
  lan_protocol::encode_control_msg(control_msg{lan_protocol::kControlVideoAck, word, 0}, raw);
  return glue->write(kControlChannel, raw, sizeof(raw));
}

// A notifying quit while halting is dropped; a quiet quit is always written.
void control_manager_wan::abort(bool notify) {
  if (notify && is_halting()) return;
  write_session_word(notify ? kQuitAndNotify : kQuitQuietly);
}

// Clearing m_thread_started lets the next connect start a new session thread.
void control_manager_wan::do_close(bool abort) {
  log_print(1, "control_manager_wan::do_close+ abort:%d", abort ? 1 : 0);
  m_abort.store(abort);
  // Already halted by an earlier close: a thread that ran since is joined.
  if (!halt(true)) join();
  m_thread_started.store(false);
  log_print(1, "control_manager_wan::do_close-");
}

// The quiet word wakes run()'s poll so it sees the halt and ends without notifying.
void control_manager_wan::on_halt(bool wait) { abort(false); }

// Waits on the session pipe with no time-out: only a word, a pipe error or a hang-up ends the
// loop, and an interrupted poll is retried.
void control_manager_wan::run() {
  log_print(1, "control_manager_wan::run+ ");
  // The connect made the pipe (a word written since waits in it); only a
  // thread started without one gets its own.
  if (m_session_pipe.read_fd() <= 0) renew_session_pipe();
  bool notify = true;
  const int pipe_fd = m_session_pipe.read_fd();
  while (!is_halting()) {
    struct pollfd p = {pipe_fd, POLLIN, 0};
    int ready = ::poll(&p, 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_print(1, "control_manager_wan::run wait error:%d(%s)", errno, strerror(errno));
      break;
    }
    int word = -1;
    int got = m_session_pipe.read(&word);
    if (got != 4) {
      // A read of other than one whole word ends the loop only on a read error or a hang-up or
      // error on the pipe; otherwise it polls again.
      if (got < 0 || (p.revents & (POLLHUP | POLLERR)) != 0) break;
      continue;
    }
    if (word == kQuitQuietly) {
      log_print(1, "control_manager_wan::run got signal 0, force quit and donot notify");
      notify = false;
      break;
    }
    if (word == kQuitAndNotify) {
      log_print(1, "control_manager_wan::run got signal 1, force quit");
      break;
    }
  }
  // Marked before the callback: a connect made from the callback's
  // aftermath joins this thread, which only has the callback left to run.
  m_run_ended.store(true);
  // No notification during a halt or without a handler.
  if (notify && !is_halting() && m_handler) m_handler->on_disconnect();
  log_print(1, "control_manager_wan::run- ");
}
