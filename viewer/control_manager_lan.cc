/*
 * Runs a LAN viewing session over TCP sockets. connect_to_server authenticates on a separate auth
 * socket, then opens the control socket, one or two video sockets, the optional command-channel
 * pair and the audio socket, in that order, each within its own retry budget that a word on the
 * session pipe cuts short. Each socket has a live flag in m_live. Readers on other threads check
 * that flag and cut the socket when it fails. The session thread (run) watches the session pipe,
 * the control socket and the first video socket, and ends on a quit word, a failed control read or
 * repeated silence. It then cuts every socket and may call on_disconnect.
 */
#include "viewer/control_manager_lan.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/log.h"
#include "platform/settings.h"
#include "viewer/benchmark_collector.h"

VEXA_FILE_LOGGER("control_manager_lan")

namespace {

// run counts poll time-outs in a row; the third ends the session as lost. Time-outs only happen
// when there is no command channel, because otherwise the poll waits without bound.
constexpr int kLostAfterTimeouts = 3;

// The shortest pause between two connect attempts, whatever the setting.
constexpr int64_t kMinRetryMs = 10;

}  // namespace

// Log texts for one kind of connection in connect_with_budget. connect_failed is used as a format
// with seconds and microseconds left only when log_remaining is set; otherwise it is printed as a
// plain string.
struct control_manager_lan::connection_texts {
  const char* create_failed;
  const char* connect_failed;
  const char* retry;
  bool log_remaining;  // the control connection logs the budget left
};

// m_live holds atomics, so each flag is cleared by its own store.
control_manager_lan::control_manager_lan()
    : m_keepalive(false), m_auth_connected(false) {
  m_server = _server_info();
  for (auto& live : m_live) live.store(false);
}

// The thread is halted before the sockets are closed, so the session thread no longer uses the
// descriptors release_sockets closes.
control_manager_lan::~control_manager_lan() {
  halt(true);
  release_sockets();
}

// The slot in m_live is chosen by the socket's address. The command write socket and any socket
// not listed share the last slot, 6.
int control_manager_lan::index_of(const socket_stream& socket) const {
  if (&socket == &m_auth_socket) return 0;
  if (&socket == &m_control_socket) return 1;
  if (&socket == &m_video_sockets[0]) return 2;
  if (&socket == &m_video_sockets[1]) return 3;
  if (&socket == &m_audio_socket) return 4;
  if (&socket == &m_cmd_read_socket) return 5;
  return 6;
}

// Both checks are needed: cut clears the flag but leaves the descriptor open, and release_sockets
// closes it.
bool control_manager_lan::is_live(const socket_stream& socket) const {
  return m_live[index_of(socket)].load() && socket.is_valid();
}

void control_manager_lan::set_live(const socket_stream& socket, bool live) {
  m_live[index_of(socket)].store(live);
}

// shutdown, not close: a reader blocked on the socket wakes with an end or an error, while the
// descriptor stays open until release_sockets. Clearing the flag first makes other threads skip
// the socket from then on.
void control_manager_lan::cut(socket_stream* socket) {
  set_live(*socket, false);
  socket->shutdown();
}

// Closes all seven descriptors. It is only called where no reader runs: in the connect, after the
// last session thread was joined, and in the destructor, after halt.
void control_manager_lan::release_sockets() {
  socket_stream* all[kConnections] = {&m_auth_socket,     &m_control_socket,  &m_video_sockets[0],
                                      &m_video_sockets[1], &m_audio_socket,    &m_cmd_read_socket,
                                      &m_cmd_write_socket};
  for (socket_stream* s : all) {
    set_live(*s, false);
    s->close();
  }
  m_auth_connected = false;
}

// Cuts every socket, leaving each descriptor open for release_sockets. It is called from run's
// end, from on_halt when no session thread started, and from do_close.
void control_manager_lan::disconnect() {
  log_print(1, "control_manager_lan::disconnect+");
  cut(&m_control_socket);
  cut(&m_video_sockets[0]);
  cut(&m_video_sockets[1]);
  cut(&m_audio_socket);
  cut(&m_cmd_read_socket);
  cut(&m_cmd_write_socket);
  cut(&m_auth_socket);
  m_auth_connected = false;
  log_print(1, "control_manager_lan::disconnect-");
}

// A null record fails with the connect-failure status and touches nothing. Otherwise the last
// session's thread is joined and its sockets closed before anything new is opened.
connect_status control_manager_lan::connect_to_server(_server_info* server) {
  connect_status status = lan_protocol::kConnectFailed;
  log_print(1, "control_manager_lan::connect_to_server+ host:%s", server ? server->addr : "");
  if (!server) {
    log_print(1, "control_manager_lan::connect_to_lan_server- status:%d", status);
    return status;
  }
  join_ended_session_thread();
  // Every reader of the last session has been joined by now.
  release_sockets();
  // A fresh session pipe per session, made before any reader can start: a
  // word written between the end of the connect and the start of the
  // session thread waits in it for the thread, and nothing left over from
  // the last session reaches this one.
  begin_connect();
  // The connect works on its own copy, so the fields from the auth reply land in m_server.
  // announce_session passes the server's type and version back to the caller's record.
  m_server = *server;

  audio_format format = {0, 0, 0, 0};
  bool control = false, video = false, audio = false, cmd_read = false, cmd_write = false;
  // A rejection code from the auth (1..6) is returned as it stands, and no data connection is
  // tried.
  status = do_auth();
  if (status == 0) {
    control = connect_control();
    if (control) video = connect_video();
    // The command channel is optional. Its two connections are tried only when the record asks for
    // them and video is up, and their failure does not fail the connect. The handler hears of the
    // channel only when both connected.
    if (m_server.cmd_channel && video) {
      cmd_read = connect_cmd_channel(&m_cmd_read_socket);
      cmd_write = connect_cmd_channel(&m_cmd_write_socket);
    }
    if (video) audio = connect_audio(&format);
    // Audio must connect even when the server sends no audio. A sample rate of 0 still counts as
    // success, because the socket connected and the format was read.
    status = (control && video && audio) ? 0 : lan_protocol::kConnectFailed;
  }
  if (status == 0) {
    if (cmd_read && cmd_write)
      log_print(1, "control_manager::get command channel read socket=<%d>",
                m_cmd_read_socket.get_fd());
    announce_session(cmd_read && cmd_write, format, server);
  }
  // Runs after announce_session on success and after a failure alike. From here on abort_connect
  // no longer writes into the session pipe.
  end_connect();
  log_print(1, "control_manager_lan::connect_to_lan_server- status:%d", status);
  return status;
}

// A refused connect fails at once, so the pause alone spaces the attempts:
// a retry never comes sooner than one retry interval after the last
// attempt, and with less than an interval of the budget left there is no
// further pause. Every pause is followed by an attempt with what is left of
// the budget (nothing, when the pause overran it on a busy machine). A peer
// that never answers uses up the budget in one attempt.
bool control_manager_lan::connect_with_budget(socket_stream* socket, int port,
                                              const connection_texts& texts) {
  // After a do_close(true) every connection fails before any attempt.
  if (m_abort.load()) return false;
  // The deadline is per connection, so each socket gets the whole budget. Example: budget 5000 ms,
  // retry 1000 ms, a peer that refuses at once. Attempts come at about 0, 1000, 2000, 3000, 4000
  // and 5000 ms, the last with a budget of 0. After that attempt, less than one interval is left
  // and the method returns false.
  const int64_t deadline = monotonic_ms() + vexa::settings::lan_connect_budget_ms();
  // An interval of nothing would turn a refusing peer into a busy loop.
  const int64_t retry_ms = std::max<int64_t>(vexa::settings::lan_connect_retry_ms(), kMinRetryMs);
  int64_t left = deadline - monotonic_ms();
  // A budget setting of zero or less makes no attempt at all.
  if (left <= 0) return false;
  for (;;) {
    if (!socket->create(false)) {
      log_print(1, "%s", texts.create_failed);
      return false;
    }
    // The milliseconds left are split for the timeval: 2500 ms gives 2 s and 500000 µs.
    struct timeval budget = {static_cast<time_t>(left / 1000),
                             static_cast<suseconds_t>(left % 1000) * 1000};
    // The session pipe's read end is passed along, so a word written there (abort, abort_connect)
    // ends the wait.
    if (socket->connect(m_server.addr, port, &budget, m_session_pipe.read_fd())) return true;
    left = std::max<int64_t>(deadline - monotonic_ms(), 0);
    if (texts.log_remaining) {
      log_print(1, texts.connect_failed, static_cast<long>(left / 1000),
                static_cast<long>(left % 1000) * 1000);
    } else {
      log_print(1, "%s", texts.connect_failed);
    }
    // A failed TCP connect leaves the socket unusable, so each attempt creates a fresh one.
    socket->close();
    if (left < retry_ms) return false;
    log_print(1, "%s", texts.retry);
    if (!pause_unless_aborted(retry_ms)) {
      log_print(1, "control_manager_lan::connect_with_budget aborted");
      return false;
    }
    left = std::max<int64_t>(deadline - monotonic_ms(), 0);
  }
}

// The control socket gets TCP_NODELAY for its small messages. Keepalive applies only if
// set_keepalive(true) came before the connect. The socket becomes live only after it is
// configured.
bool control_manager_lan::connect_control() {
  log_print(1, "control_manager_lan::connect_control+ port:%d", m_server.vport);
  static const connection_texts texts = {
      "control_manager_lan::connect_control create socket failed",
      "control_manager_lan::connect_control connect failed sec:%ld usec:%ld",
      "control_manager_lan::connect_control need sleep and retry", true};
  bool ok = connect_with_budget(&m_control_socket, m_server.vport, texts);
  if (ok) {
    log_print(1, "control_manager_lan::connect_control sockfd:%d", m_control_socket.get_fd());
    m_control_socket.set_nodelay(true);
    if (m_keepalive.load()) {
      log_print(1, "control_manager_lan::connect_control enable keepalive.");
      m_control_socket.enable_keepalive(true);
    }
    set_live(m_control_socket, true);
  }
  log_print(1, "control_manager_lan::connect_control- %d", ok ? 1 : 0);
  return ok;
}

// A thread_number of 2 opens two video bands on the same port, and any other value opens one. Each
// band has its own budget. The connect succeeds when at least one band connects, so a failed band
// 1 leaves a one-band session.
bool control_manager_lan::connect_video() {
  log_print(1, "control_manager_lan::connect_video+ number:%d", m_server.thread_number);
  static const connection_texts texts = {
      "control_manager_lan::connect_video create socket failed",
      "control_manager_lan::connect_video connect failed",
      "control_manager_lan::connect_video need sleep and retry", false};
  const int bands = m_server.thread_number == 2 ? 2 : 1;
  bool any = false;
  for (int i = 0; i < bands; ++i) {
    socket_stream* socket = &m_video_sockets[i];
    if (!connect_with_budget(socket, m_server.vport, texts)) continue;
    log_print(1, "control_manager_lan::connect_video sockfd[%d]:%d", i, socket->get_fd());
    set_live(*socket, true);
    any = true;
    // Only band 0 sends the first acknowledgement word, and the result of that send is not
    // checked. Later acknowledgements also go on band 0 (send_video_ack).
    if (i == 0) {
      uint8_t word[4];
      lan_protocol::put_le32(word, lan_protocol::kAckFirst);
      socket->send(word, sizeof(word));
    }
  }
  log_print(1, "control_manager_lan::connect_video- %d", any ? 1 : 0);
  return any;
}

// Called twice by the connect, first for the read socket and then for the write socket, both on
// the video port.
bool control_manager_lan::connect_cmd_channel(socket_stream* socket) {
  log_print(1, "control_manager::connect_cmd_channel+");
  static const connection_texts texts = {
      "control_manager::connect_cmd_channel create socket failed",
      "control_manager::connect_cmd_channel connect failed",
      "control_manager::connect_cmd_channel need sleep and retry", false};
  bool ok = connect_with_budget(socket, m_server.vport, texts);
  if (ok) {
    log_print(1, "control_manager::connect_cmd_channel sockfd:%d", socket->get_fd());
    socket->set_nodelay(true);
    set_live(*socket, true);
  }
  log_print(1, "control_manager::connect_cmd_channel- %d", ok ? 1 : 0);
  return ok;
}

bool control_manager_lan::connect_audio(audio_format* format) {
  log_print(1, "control_manager_lan::connect_audio+");
  static const connection_texts texts = {
      "control_manager_lan::connect_audio create socket failed",
      "control_manager_lan::connect_audio connect failed",
      "control_manager_lan::connect_audio need sleep and retry", false};
  // Audio uses its own port, aport, unlike the other data connections.
  bool ok = connect_with_budget(&m_audio_socket, m_server.aport, texts);
  if (ok) {
    log_print(1, "control_manager_lan::connect_audio sockfd:%d", m_audio_socket.get_fd());
    uint8_t raw[lan_protocol::kLanAudioFormatSize];
    // Bounded: a server that never sends its audio format must not hold the
    // connect for ever.
    if (recv_within(m_audio_socket.get_fd(), raw, sizeof(raw),
                    clamp_ms(vexa::settings::lan_reply_timeout_ms())) != sizeof(raw)) {
      log_print(1, "control_manager_lan::connect_audio init stream error");
      ok = false;
    } else {
      lan_protocol::lan_audio_format wire = lan_protocol::parse_lan_audio_format(raw);
      format->sample_rate = static_cast<int32_t>(wire.sample_rate);
      format->bits_per_sample = wire.bits_per_sample;
      format->frame_size = wire.frame_size;
      // The wire format gives no channel count; two channels are always reported.
      format->channels = 2;
      log_print(1, "control_manager_lan::connect_audio SampleRate:%d BitPerSample:%d FrameSize:%d",
                format->sample_rate, format->bits_per_sample, format->frame_size);
      if (format->sample_rate == 0) {
        log_print(1, "control_manager_lan::connect_audio server not support audio");
      }
      set_live(m_audio_socket, true);
    }
  }
  log_print(1, "control_manager_lan::connect_audio- %d", ok ? 1 : 0);
  return ok;
}

// One attempt only, bounded by the auth connect time-out and cut short by a word on the session
// pipe. On failure the socket is closed at once.
bool control_manager_lan::connect_auth(_server_info* server) {
  m_auth_connected = false;
  log_print(1, "control_manager_lan::connect_auth+ port:%d", server->port);
  if (!m_auth_socket.create(false)) {
    log_print(1, "control_manager_lan::connect_auth create socket failed");
    return false;
  }
  const long long timeout = vexa::settings::lan_auth_connect_timeout_ms();
  struct timeval tv = {static_cast<time_t>(timeout / 1000),
                       static_cast<suseconds_t>(timeout % 1000) * 1000};
  if (m_auth_socket.connect(server->addr, server->port, &tv, m_session_pipe.read_fd())) {
    m_auth_connected = true;
  } else {
    m_auth_socket.close();
  }
  log_print(1, "control_manager_lan::connect_auth sockfd:%d", m_auth_socket.get_fd());
  log_print(1, "control_manager_lan::connect_auth- %d", m_auth_connected ? 1 : 0);
  return m_auth_connected;
}

// The auth socket is reused if connect_auth already connected it; otherwise it connects here. In
// both cases it is closed afterwards, so each auth uses one connection of its own.
connect_status control_manager_lan::do_lan_auth() {
  if (m_abort.load()) return lan_protocol::kConnectFailed;
  log_print(1, "control_manager_lan::do_lan_auth+");
  connect_status status = lan_protocol::kConnectFailed;
  if (!m_auth_connected) connect_auth(&m_server);
  if (!m_auth_connected) {
    log_print(1, "control_manager_lan::do_lan_auth connect failed or timeout");
  } else {
    status = exchange_auth();
  }
  m_auth_socket.close();
  m_auth_connected = false;
  log_print(1, "control_manager_lan::do_lan_auth- return status:%d", status);
  return status;
}

// The request flags come from the record's thread_number. The status is read from the reply's
// body, after its header.
connect_status control_manager_lan::exchange_auth() {
  uint8_t request[lan_protocol::kAuthMsgSize];
  lan_protocol::build_auth_request(m_server, lan_protocol::lan_auth_flags(m_server.thread_number),
                                   request);
  if (m_auth_socket.send(request, sizeof(request)) != static_cast<int>(sizeof(request))) {
    log_print(1, "control_manager_lan::do_lan_auth unknown response");
    return lan_protocol::kConnectFailed;
  }

  // The reply is bounded in time: a server that stalls must not hold the
  // main thread for ever.
  const int64_t deadline = monotonic_ms() + vexa::settings::lan_reply_timeout_ms();
  const int fd = m_auth_socket.get_fd();
  uint8_t header[lan_protocol::kMsgHdrSize];
  uint8_t body[lan_protocol::kAuthBodySize];
  lan_protocol::msg_hdr hdr = {0, 0};
  bool ok = recv_within(fd, header, sizeof(header), clamp_ms(deadline - monotonic_ms())) ==
            static_cast<int>(sizeof(header));
  if (ok) {
    hdr = lan_protocol::read_msg_hdr(header);
    // A header that is not a reply, or that announces more than the body buffer holds, fails
    // before the body is read.
    ok = hdr.type == lan_protocol::kTypeReply && hdr.length <= lan_protocol::kAuthBodySize;
  }
  // A body length of 0 skips the read; parse_auth_response then decides with length 0.
  if (ok && hdr.length > 0) {
    ok = recv_within(fd, body, hdr.length, clamp_ms(deadline - monotonic_ms())) == hdr.length;
  }
  lan_protocol::auth_response resp;
  // A body too short to hold every field read is no answer at all.
  if (!ok || !lan_protocol::parse_auth_response(body, hdr.length, &resp)) {
    log_print(1, "control_manager_lan::do_lan_auth unknown response");
    return lan_protocol::kConnectFailed;
  }

  const connect_status status = lan_protocol::auth_status_result(resp.status);
  log_print(1, "%s", lan_protocol::auth_status_text(resp.status, false));
  // Only an accepted status copies the reply's fields into m_server and runs the upgrade check.
  if (status == 0) {
    lan_protocol::apply_auth_response(resp, false, &m_server);
    notify_need_upgrade();
  }
  return status;
}

// Only bands 0 and 1 exist. A band that is not live sleeps before returning 0, so the decoder's
// read loop does not spin.
int control_manager_lan::read_video_data(int band, void* buffer, int capacity) {
  socket_stream* socket = (band == 0 || band == 1) ? &m_video_sockets[band] : nullptr;
  if (!socket || !is_live(*socket) || !buffer) {
    log_print(1, "control_manager_lan::read_video_data video socket not ready");
    sleep_ms(vexa::settings::lan_not_ready_sleep_ms());
    return 0;
  }
  const bool stamped = m_server.av_sync != 0;
  uint8_t header[8];
  // With av_sync the header is 8 bytes (size, then timestamp); otherwise it is 4 bytes (size
  // only).
  const int header_size = stamped ? 8 : 4;
  if (socket->recv(header, header_size) != header_size) {
    cut(socket);
    return -1;
  }
  const uint32_t size = lan_protocol::get_le32(header);
  if (size == 0) return 0;
  // An oversized frame is drained through the caller's buffer, so the stream stays framed, and the
  // read returns 0. Example: capacity 1000 and size 2500 read pieces of 1000, 1000 and 500.
  if (capacity < 0 || size > static_cast<uint32_t>(capacity)) {
    log_print(1, "control_manager_lan::read_video_data video buffer recv overflow");
    if (!discard(socket, size, buffer, capacity)) {
      cut(socket);
      return -1;
    }
    return 0;
  }
  if (socket->recv(buffer, static_cast<int>(size)) != static_cast<int>(size)) {
    cut(socket);
    return -1;
  }
  const uint32_t stamp = stamped ? lan_protocol::get_le32(header + 4) : 0;
  // The clock is read only for stamped frames.
  record_video_stats(band, stamp, stamped, stamped ? benchmark_collector::now_ms() : 0, static_cast<int>(size));
  return static_cast<int>(size);
}

// Frame timing and the ping frame are taken only from band 0. The ping frame is the stamp's low
// bit when there is a command channel. Bytes are counted for both bands.
void control_manager_lan::record_video_stats(int band, uint32_t stamp, bool stamped, uint32_t now,
                                             int size) {
  benchmark_collector* stats = m_benchmark;
  if (!stats) return;
  if (band == 0) {
    stats->m_frame_ms = stamped ? stamp : 0;
    stats->m_frame_arrival_ms = stamped ? now : 0;
    stats->m_ping_frame = static_cast<uint8_t>((stamped && m_server.cmd_channel) ? (stamp & 1) : 0);
  }
  stats->m_bps.cur += static_cast<uint32_t>(size);
}

bool control_manager_lan::discard(socket_stream* socket, uint32_t size, void* buffer,
                                  int capacity) {
  // With no room to read into, the bytes cannot be skipped; the caller then cuts the socket.
  if (capacity <= 0) return false;  // nowhere to read the bytes into
  while (size > 0) {
    const int piece = size > static_cast<uint32_t>(capacity) ? capacity : static_cast<int>(size);
    if (socket->recv(buffer, piece) != piece) return false;
    size -= static_cast<uint32_t>(piece);
  }
  return true;
}

// Unlike video, an audio header is always 8 bytes: size, then timestamp.
int control_manager_lan::read_audio_data(void* buffer, int capacity) {
  if (!is_live(m_audio_socket) || !buffer) {
    log_print(1, "control_manager_lan::read_audio_data audio socket not ready");
    sleep_ms(vexa::settings::lan_not_ready_sleep_ms());
    return 0;
  }
  uint8_t header[8];
  long got = m_audio_socket.recv(header, sizeof(header));
  if (got == static_cast<long>(sizeof(header))) {
    const uint32_t size = lan_protocol::get_le32(header);
    const uint32_t stamp = lan_protocol::get_le32(header + 4);
    // A size of 0 is a packet with no data, and the read returns 0 without touching the buffer.
    if (size == 0) return 0;
    if (capacity < 0 || size > static_cast<uint32_t>(capacity)) {
      log_print(1, "control_manager_lan::read_audio_data audio buffer recv overflow");
      if (discard(&m_audio_socket, size, buffer, capacity)) return 0;
      got = -1;
    } else {
      got = m_audio_socket.recv(buffer, static_cast<int>(size));
      if (got == static_cast<long>(size)) {
        benchmark_collector* stats = m_benchmark;
        if (stats && stats->m_av_sync) {
          const uint32_t video_ms = stats->m_video_ms;
          // With av_sync, a packet more than 200 ms behind the video clock is read and then
          // dropped. Example: with video at 1300, stamp 1000 gives 1200 < 1300 and is dropped,
          // while stamp 1150 gives 1350 and is kept.
          if (stamp + 200 < video_ms) {
            log_print(1, "control_manager::read_audio_data drop audio package, audio_ms:%u video_ms:%u",
                      stamp, video_ms);
            return 0;
          }
        }
        return static_cast<int>(size);
      }
    }
  }
  // Every failure path, including a failed drain, ends here: the socket is cut and the read
  // returns -1.
  log_print(1, "control_manager_lan::read_audio_data return size:%ld close by server ?", got);
  cut(&m_audio_socket);
  return -1;
}

// A return of 0 or less cuts the control socket. run sees this as a read failure and ends the
// session.
int control_manager_lan::read_control_data(void* buffer, int length) {
  log_print(1, "control_manager_lan::read_control_data+");
  long got = m_control_socket.recv(buffer, length);
  if (got < 1) {
    log_print(1, "control_manager_lan::read_control_data return size:%ld close by server ?", got);
    cut(&m_control_socket);
  } else {
    log_print(1, "control_manager_lan::read_control_data read size:%ld", got);
  }
  log_print(1, "control_manager_lan::read_control_data-");
  return static_cast<int>(got);
}

// A socket that is not live returns 0 without sleeping. A failed read cuts the socket and writes
// the notify word, so the session thread ends and calls on_disconnect.
int control_manager_lan::read_cmd_data(void* buffer, int length) {
  if (!is_live(m_cmd_read_socket) || !buffer || length <= 0) return 0;
  int got = m_cmd_read_socket.recv(buffer, length);
  if (got < 1) {
    log_print(1, "control_manager_lan::read_cmd_data command_socket close by server ?");
    cut(&m_cmd_read_socket);
    abort(true);
  }
  return got;
}

// A failed send is handled like a failed read_cmd_data: the socket is cut and the session ends
// with notification.
int control_manager_lan::send_cmd_msg(const void* buffer, int length) {
  if (!is_live(m_cmd_write_socket) || !buffer || length <= 0) return 0;
  int sent = m_cmd_write_socket.send(buffer, length);
  if (sent < 1) {
    log_print(1, "control_manager_lan::send_cmd_msg command_socket close by server ?");
    cut(&m_cmd_write_socket);
    abort(true);
  }
  return sent;
}

// Only kinds 1 and 3 send anything. Each copy is encoded in full, but only its first length bytes
// are sent, with length limited to the 12-byte message.
void control_manager_lan::send_control_msg(int kind, control_msg* msg, int length) {
  if (!msg || (kind != 1 && kind != 3)) return;
  if (length > lan_protocol::kControlMsgSize) length = lan_protocol::kControlMsgSize;
  if (length <= 0) return;
  const int sent = send_by_kind(kind, msg, [&](const control_msg& one) {
    uint8_t raw[lan_protocol::kControlMsgSize];
    lan_protocol::encode_control_msg(one, raw);
    return m_control_socket.send(raw, length);
  });
  // Only the last send's result is checked. A failure cuts the control socket, which ends run at
  // its next look.
  if (sent < 1) {
    log_print(1, "control_manager_lan::send_control_msg control_socket close by server ?");
    cut(&m_control_socket);
  }
}

// The word is taken before the live check, so a pending scale or switch request is cleared even
// when nothing is sent.
int control_manager_lan::send_video_ack() {
  const uint32_t word = take_ack_word();
  if (!is_live(m_video_sockets[0])) return 0;
  uint8_t raw[4];
  lan_protocol::put_le32(raw, word);
  return m_video_sockets[0].send(raw, sizeof(raw));
}

// Only writes the word, so it works from any thread and returns at once. run acts on the word;
// before the session thread starts, the word waits in the pipe.
void control_manager_lan::abort(bool notify) {
  write_session_word(notify ? kQuitAndNotify : kQuitQuietly);
}

// m_abort stays set after a close with abort, so later connects fail at their first step until a
// close without abort.
void control_manager_lan::do_close(bool abort) {
  log_print(1, "control_manager_lan::do_close+ abort:%d", abort ? 1 : 0);
  m_abort.store(abort);
  if (!halt(true)) {
    // Already halted by an earlier close (no session thread ran since):
    // make sure nothing of a half-made session stays connected.
    join();
    disconnect();
  }
  // Cleared so that a later halt takes on_halt's direct disconnect path.
  m_thread_started.store(false);
  log_print(1, "control_manager_lan::do_close-");
}

// When a session thread runs, the quiet word makes it end by itself without on_disconnect. When
// none runs, nobody reads the pipe, so the sockets are cut here.
void control_manager_lan::on_halt(bool wait) {
  log_print(1, "control_manager_lan::on_halt+");
  if (m_thread_started.load()) {
    abort(false);
  } else {
    disconnect();
  }
  log_print(1, "control_manager_lan::on_halt-");
}

void control_manager_lan::run() {
  log_print(1, "control_manager_lan::run+");
  // The connect made the pipe; only a thread started without one gets its own.
  if (m_session_pipe.read_fd() <= 0) renew_session_pipe();
  bool notify = true;
  int timeouts = 0;
  bool control_ok = true;
  // The descriptor is taken once: the pipe made by the connect stays the session's pipe for the
  // whole loop.
  const int pipe_fd = m_session_pipe.read_fd();

  while (!is_halting()) {
    struct pollfd fds[3];
    int n = 0;
    int control_at = -1, pipe_at = -1;
    if (pipe_fd > 0) {
      pipe_at = n;
      fds[n++] = pollfd{pipe_fd, POLLIN, 0};
    }
    if (is_live(m_control_socket)) {
      control_at = n;
      fds[n++] = pollfd{m_control_socket.get_fd(), POLLIN, 0};
    }
    // The video socket is only polled, never read here. Data on it resets the time-out count, so a
    // stream of video keeps the session alive.
    if (is_live(m_video_sockets[0])) fds[n++] = pollfd{m_video_sockets[0].get_fd(), POLLIN, 0};
    // Nothing is left to watch except the pipe: every data socket has been cut.
    if (n == (pipe_at >= 0 ? 1 : 0)) {
      log_print(1, "control_manager_lan::run all socket closed, thread halt");
      break;
    }

    // With a command channel the poll waits without bound. A lost channel is then reported through
    // read_cmd_data's abort word instead.
    const int timeout =
        m_server.cmd_channel ? -1 : clamp_ms(vexa::settings::lan_select_timeout_ms());
    int ready = ::poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      log_print(1, "control_manager_lan::run select error:%d(%s)", err, strerror(err));
      break;
    }
    if (ready == 0) {
      log_print(1, "control_manager_lan::run timeout count:%d", timeouts);
      if (++timeouts >= kLostAfterTimeouts) {
        log_print(1, "control_manager_lan::run connection lost");
        break;
      }
      continue;
    }

    timeouts = 0;
    if (control_at >= 0 && fds[control_at].revents != 0) {
      uint8_t byte;
      // One byte is read per wake. If the read fails (0 or less), the control socket is cut and
      // the loop ends below.
      control_ok = read_control_data(&byte, 1) > 0;
    }
    bool quit = false;
    if (pipe_at >= 0 && fds[pipe_at].revents != 0) {
      int word = -1;
      // Words other than the two quit words are read and ignored.
      if (m_session_pipe.read(&word) == 4) {
        if (word == kQuitQuietly) {
          log_print(1, "control_manager_lan::run got signal 0, force quit and donot notify");
          notify = false;
          quit = true;
        } else if (word == kQuitAndNotify) {
          log_print(1, "control_manager_lan::run got signal 1, force quit");
          quit = true;
        }
      }
    }
    if (quit) break;
    if (!control_ok) {
      log_print(1, "control_manager_lan::!!run read failed, force quit!!");
      break;
    }
    // Pause before looking again, so a busy connection costs one wake-up a
    // second; a word on the session pipe cuts the pause short.
    struct pollfd pause = {pipe_fd, POLLIN, 0};
    ::poll(&pause, pipe_fd > 0 ? 1 : 0, clamp_ms(vexa::settings::lan_watchdog_pause_ms()));
  }

  // Every exit from the loop cuts all sockets. on_disconnect is skipped for a quiet word and for a
  // halt, which is the controller's own close.
  disconnect();
  // Marked before the callback: a connect made from the callback's
  // aftermath joins this thread, which only has the callback left to run.
  m_run_ended.store(true);
  if (notify && !is_halting() && m_handler) m_handler->on_disconnect();
  log_print(1, "control_manager_lan::run-");
}
