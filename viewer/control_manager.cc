/*
 * Holds the viewer's link to a desktop server and the ways of finding one. A per-session pipe
 * carries words that break off a connect in progress, and small helpers build and send the
 * fixed-size command-channel messages. do_xf_handshake probes a set of known records at once and
 * picks the first server whose identity matches. do_probe sweeps the 254 hosts of a /24 subnet
 * with TCP probes through do_handshake, while a broadcaster thread and its listener collect UDP
 * answers; both push records into m_found and stop on a word in m_probe_queue_pipe. The pipes are
 * opened, written and closed under their locks because these threads and the closers use them
 * concurrently.
 */
#include "viewer/control_manager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <vector>

#include "platform/log.h"
#include "platform/pdl.h"
#include "platform/settings.h"
#include "runtime/clock.h"
#include "runtime/lock_auto_mutex.h"
#include "runtime/socket_stream.h"
#include "runtime/upgrade_notice.h"

VEXA_FILE_LOGGER("control_manager")

namespace {

// Milliseconds left until deadline (never negative); -1 when unbounded.
int remaining_ms(int64_t deadline) {
  // Example: a deadline of 5,000 with now at 4,200 gives 800. A past deadline gives 0, so poll
  // returns at once, and -1 makes poll wait without bound.
  if (deadline < 0) return -1;
  int64_t left = deadline - ::monotonic_ms();
  if (left <= 0) return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// Gathers one server information reply from a non-blocking socket over as
// many readiness rounds as it takes, reading no byte past the reply, so
// that one slow server holds up no other address of a sweep.
class reply_gatherer {
 public:
  // Takes what the socket has: 1 when the reply is complete, 0 when more is
  // to come, -1 when it is malformed or the connection closed or failed.
  int read_from(int fd) {
    for (;;) {
      // The reply grows in parts: header, body, an optional 4-byte length and the extension.
      // m_want is the end of the part asked for, and a zero-length part is passed at once by going
      // round again.
      while (m_have == m_want) {  // a part is in (or the next one is empty)
        int step = advance();
        if (step != 0) return step;
      }
      // Asking for only m_want - m_have bytes leaves anything after the reply unread on the socket
      // and keeps the buffer within its bounds.
      ssize_t n = ::recv(fd, m_bytes + m_have, m_want - m_have, MSG_DONTWAIT);
      if (n > 0) {
        m_have += static_cast<int>(n);
      } else if (n == 0) {
        // The peer closed before the reply was complete.
        return -1;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return 0;
      } else if (errno != EINTR) {
        return -1;
      }
    }
  }

  // The record of a complete reply, or null when it holds no name.
  _server_info* record(const char* addr) const {
    std::unique_ptr<_server_info> out(new _server_info());
    const uint8_t* body = m_bytes + lan_protocol::kMsgHdrSize;
    // The extension starts after the body and its 4-byte length word, because advance laid the
    // parts out one after another in m_bytes.
    const uint8_t* ext = m_stage == stage::done_with_extension ? body + m_body_len + 4 : nullptr;
    if (!lan_protocol::server_info_from_reply(body, m_body_len, ext, ext ? m_ext_len : 0, addr,
                                              out.get())) {
      return nullptr;
    }
    return out.release();
  }

 private:
  enum class stage { header, body, extension_length, extension, done, done_with_extension };

  // Called when the bytes asked for are in: 0 with the next part asked
  // for, 1 when the reply is complete, -1 when it is malformed.
  int advance() {
    switch (m_stage) {
      case stage::header: {
        const lan_protocol::msg_hdr hdr = lan_protocol::read_msg_hdr(m_bytes);
        // The length bound keeps the body inside m_bytes, which is sized for the largest header,
        // body, length word and extension together.
        if (hdr.type != lan_protocol::kTypeReply || hdr.length > lan_protocol::kServerInfoBodyMax)
          return -1;
        m_body_len = hdr.length;
        // m_want is cumulative, so the parts sit back to back. A header announcing 100 bytes asks
        // for kMsgHdrSize + 100 bytes in all.
        m_want += hdr.length;
        m_stage = stage::body;
        return 0;
      }
      case stage::body:
        if (!lan_protocol::server_info_has_extension(m_bytes + lan_protocol::kMsgHdrSize,
                                                     m_body_len)) {
          m_stage = stage::done;
          return 1;
        }
        m_want += 4;
        m_stage = stage::extension_length;
        return 0;
      case stage::extension_length:
        // The four bytes just received hold the extension's length, big-endian.
        m_ext_len = lan_protocol::get_be32(m_bytes + m_have - 4);
        if (m_ext_len > static_cast<uint32_t>(lan_protocol::kServerInfoExtMax)) return -1;
        m_want += static_cast<int>(m_ext_len);
        m_stage = stage::extension;
        return 0;
      case stage::extension:
        m_stage = stage::done_with_extension;
        return 1;
      default:
        return 1;
    }
  }

  uint8_t m_bytes[lan_protocol::kMsgHdrSize + lan_protocol::kServerInfoBodyMax + 4 +
                  lan_protocol::kServerInfoExtMax];
  int m_have = 0;
  int m_want = lan_protocol::kMsgHdrSize;
  int m_body_len = 0;
  uint32_t m_ext_len = 0;
  stage m_stage = stage::header;
};

// A non-blocking TCP socket whose connect to the record's addr:port has
// started (or already ended); null when none could be started.
std::unique_ptr<socket_stream> start_connect(const _server_info& record) {
  std::unique_ptr<socket_stream> s(new socket_stream(-1));
  if (!s->create(false)) return nullptr;
  // Non-blocking, so callers can start many connects and then wait for all of them together with
  // poll.
  s->set_blocking(false);
  if (!s->connect(record.addr, record.port, nullptr)) {
    s->close();
    return nullptr;
  }
  return s;
}

// Formats an IPv4 address as dotted text. The text is empty when inet_ntop fails.
std::string dotted(const struct in_addr& addr) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &addr, text, sizeof(text));
  return text;
}

}  // namespace

int64_t control_manager::monotonic_ms() { return ::monotonic_ms(); }

void control_manager::sleep_ms(long long ms) {
  if (ms <= 0) return;
  // Example: 1,500 ms becomes 1 s and 500,000,000 ns. When a signal cuts the sleep short, it
  // restarts with the time that nanosleep reports left.
  struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Negative values become 0 and values above INT_MAX become INT_MAX, so a long long fits an int
// timeout.
int control_manager::clamp_ms(long long ms) {
  if (ms < 0) return 0;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

control_manager::control_manager()
    : m_abort(false),
      m_destroyed(false),
      m_abort_requested(false),
      m_connecting(false),
      m_handler(nullptr),
      m_server(),
      m_scale_request(0),
      m_switch_request(0),
      m_skip_login_wait(true),
      m_benchmark(nullptr),
      m_thread_started(false),
      m_run_ended(false),
      m_sweeping(false),
      m_discovery_port(static_cast<int>(vexa::settings::discovery_port())) {}

control_manager::~control_manager() {
  m_session_pipe.close();
  m_interrupt_pipe.close();
  m_probe_queue_pipe.close();
  m_probe_list_pipe.close();
}

void control_manager::init_pipe() {
  log_print(1, "control_manager::init_pipe+");
  // The old interrupt pipe is dropped first, so a word or end-of-file left from before cannot stop
  // the next handshake at once.
  m_interrupt_pipe.close();
  m_interrupt_pipe.open();
  log_print(1, "control_manager::init_pipe-");
}

void control_manager::close(bool abort) {
  log_print(1, "control_manager::close+");
  // Stop words go first, so a running sweep's handshake and listener end their waits.
  write_stop_words();
  do_close(abort);
  log_print(1, "control_manager::close-");
}

void control_manager::destroy() {
  log_print(1, "control_manager::destroy+");
  // pop_found_server checks this flag and resets the queue before each pop from now on.
  m_destroyed.store(true);
  m_found.close();
  write_stop_words();
  // Closing the write end makes the read end report end-of-file, and do_xf_handshake's poll treats
  // that as an interrupt.
  m_interrupt_pipe.close_write();
  log_print(1, "control_manager::destroy-");
}

void control_manager::abort_connect() {
  log_print(1, "control_manager::abort_connect");
  // The request outlives this connect: begin_connect copies it into m_abort until allow_connect
  // clears it.
  m_abort_requested.store(true);
  m_abort.store(true);
  // The word is written only while a connect runs, and pause_unless_aborted is what watches the
  // pipe for it.
  if (m_connecting.load()) write_session_word(kQuitQuietly);
}

void control_manager::allow_connect() { m_abort_requested.store(false); }

void control_manager::begin_connect() {
  // A fresh pipe drops any word that was written for an earlier connect.
  renew_session_pipe();
  m_connecting.store(true);
  m_abort.store(m_abort_requested.load());
}

void control_manager::end_connect() { m_connecting.store(false); }

void control_manager::announce_session(bool cmd_channel, const audio_format& format,
                                       _server_info* server) {
  // The handler hears of the video first, then of the command channel when the session has one,
  // then of the audio format.
  if (m_handler) m_handler->on_video_init();
  if (cmd_channel && m_handler) m_handler->on_cmd_channel_init();
  if (m_handler) {
    m_handler->on_audio_init(format.sample_rate, format.bits_per_sample, format.frame_size,
                             format.channels);
  }
  // The caller's record takes the type and version of the server this manager is connected to.
  server->server_type = m_server.server_type;
  server->server_version = m_server.server_version;
}

void control_manager::notify_need_upgrade() {
  // g_upgrade_pending is written on both paths, so a result from an earlier session never carries
  // over.
  if (needCheckServerVer.load() &&
      lan_protocol::server_version_needs_upgrade(m_server.server_version)) {
    const char* status = "CONNECT_AUTH_SERVER_NEED_UPGRADE";
    log_print(1, "call pdljs connet_cb,status:%s,server need upgrade", status);
    const char* params[3] = {status, "", ""};
    PDL_CallJS("connect_ret_cb", params, 3);
    g_upgrade_pending.store(true);
  } else {
    g_upgrade_pending.store(false);
  }
}

uint32_t control_manager::take_ack_word() {
  // exchange reads and clears each request, so each one is reported once. A pending scale wins,
  // and a pending switch waits for the next call. Example: with scale 2 and switch 1 pending, the
  // calls return kAckScale|2, then kAckSwitch|1, then kAckPlain.
  int scale = m_scale_request.exchange(0);
  if (scale != 0) return lan_protocol::kAckScale | static_cast<uint32_t>(scale);
  int change = m_switch_request.exchange(0);
  if (change != 0) return lan_protocol::kAckSwitch | static_cast<uint32_t>(change);
  return lan_protocol::kAckPlain;
}

int control_manager::send_by_kind(int kind, control_msg* msg,
                                  const std::function<int(const control_msg&)>& send_one) {
  // Returns what the last send returned. Kinds other than 1 and 3 send nothing and return 0.
  int sent = 0;
  if (kind == 1) {
    // A type 4 message goes out as type 5, and is sent twice unless the server type is 5.
    if (msg->type == 4) {
      msg->type = 5;
      if (m_server.server_type != 5) {
        log_print(1, "send ldbclk for nowin");
        send_one(*msg);
      }
    }
    sent = send_one(*msg);
  } else if (kind == 3) {
    // Kind 3 sends the message as given and then again as type 9. msg is left changed for the
    // caller.
    send_one(*msg);
    msg->type = 9;
    sent = send_one(*msg);
  }
  return sent;
}

void control_manager::join_ended_session_thread() {
  // Joins only a thread that was started and whose run has ended, so this never waits on a session
  // still running.
  if (m_thread_started.load() && m_run_ended.load()) {
    join();
    m_thread_started.store(false);
  }
}

void control_manager::on_start() {
  // m_run_ended is cleared before m_thread_started is set, so join_ended_session_thread never sees
  // a started thread still marked ended from an earlier run.
  m_run_ended.store(false);
  m_thread_started.store(true);
}

bool control_manager::renew_session_pipe() {
  lock_auto_mutex guard(m_session_pipe_lock);
  m_session_pipe.close();
  return m_session_pipe.open() == 0;
}

bool control_manager::write_session_word(int word) {
  lock_auto_mutex guard(m_session_pipe_lock);
  // A descriptor of 0 or less counts as no pipe. Success means all 4 bytes of the word went in.
  if (m_session_pipe.write_fd() <= 0) return false;
  return m_session_pipe.write(word) == 4;
}

void control_manager::send_cmd_sync() {
  uint8_t msg[lan_protocol::kCmdMsgSize];
  lan_protocol::build_cmd_sync(msg);
  send_cmd_msg(msg, sizeof(msg));
}

void control_manager::send_cmd_ping(uint32_t ms, uint32_t rtt) {
  uint8_t msg[lan_protocol::kCmdMsgSize];
  lan_protocol::build_cmd_ping(ms, rtt, msg);
  send_cmd_msg(msg, sizeof(msg));
}

// A heartbeat is a ping whose time and round trip are both zero.
void control_manager::send_cmd_heartbeat() { send_cmd_ping(0, 0); }

void control_manager::send_cmd_frame_rate(uint32_t a, uint32_t b) {
  uint8_t msg[lan_protocol::kCmdMsgSize];
  lan_protocol::build_cmd_frame_rate(a, b, msg);
  send_cmd_msg(msg, sizeof(msg));
}

void control_manager::send_cmd_switch(bool on) {
  uint8_t msg[lan_protocol::kCmdMsgSize];
  lan_protocol::build_cmd_switch(on, msg);
  send_cmd_msg(msg, sizeof(msg));
}

int control_manager::recv_within(int fd, void* buffer, int length, int timeout_ms) {
  // One deadline covers every pass of the read. A negative timeout waits without bound.
  const int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
  char* at = static_cast<char*>(buffer);
  int done = 0;
  while (done < length) {
    struct pollfd p = {fd, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // On a timeout the bytes already read are not reported: the caller gets -1 and no partial
    // count.
    if (ready == 0) return -1;  // out of time
    ssize_t n = ::recv(fd, at + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<int>(n);
    } else if (n == 0) {
      // The peer closed, and the result is 0 even when some bytes arrived first.
      return 0;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
  }
  return length;
}

bool control_manager::pause_unless_aborted(int64_t ms) {
  // Example: ms 300 waits up to 300 ms, while ms 0 or less skips the loop and only reports
  // m_abort.
  const int64_t until = monotonic_ms() + ms;
  for (int64_t left = ms; left > 0 && !m_abort.load(); left = until - monotonic_ms()) {
    struct pollfd word = {m_session_pipe.read_fd(), POLLIN, 0};
    // With no session pipe, poll watches nothing and works as a plain timed sleep.
    int ready = ::poll(&word, word.fd > 0 ? 1 : 0, remaining_ms(until));
    if (ready < 0 && errno != EINTR) {
      sleep_ms(left);  // cannot watch the pipe: still never a busy loop
      break;
    }
    // The word stays in the pipe for whoever reads it; the connect ends.
    if (ready > 0) m_abort.store(true);
  }
  return !m_abort.load();
}

bool control_manager::send_probe(socket_stream* socket) {
  if (!socket || !socket->is_sockfine()) return false;
  // A socket connected to itself has no server behind it.
  if (socket->is_self_connected()) {
    log_print(1, "control_manager::send_probe connected to itself sockfd:%d", socket->get_fd());
    return false;
  }
  uint8_t msg[lan_protocol::kProbeMsgSize];
  lan_protocol::build_probe_msg(msg);
  // True only when the whole probe went out in one send.
  return socket->send(msg, sizeof(msg)) == static_cast<int>(sizeof(msg));
}

_server_info* control_manager::read_server_info(socket_stream* socket, int timeout_ms) {
  if (!socket || !socket->is_sockfine()) return nullptr;
  const int fd = socket->get_fd();
  // One deadline spans the header, body, length word and extension, and each read gets only the
  // time left.
  const int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;

  uint8_t header[lan_protocol::kMsgHdrSize];
  if (recv_within(fd, header, sizeof(header), remaining_ms(deadline)) != sizeof(header)) {
    return nullptr;
  }
  const lan_protocol::msg_hdr hdr = lan_protocol::read_msg_hdr(header);
  // The length bound keeps the body inside its stack buffer.
  if (hdr.type != lan_protocol::kTypeReply || hdr.length > lan_protocol::kServerInfoBodyMax) {
    return nullptr;
  }
  uint8_t body[lan_protocol::kServerInfoBodyMax];
  if (hdr.length > 0 && recv_within(fd, body, hdr.length, remaining_ms(deadline)) != hdr.length) {
    return nullptr;
  }

  uint8_t ext[lan_protocol::kServerInfoExtMax];
  uint32_t ext_len = 0;
  // The body itself says whether a length-prefixed extension follows it.
  const bool has_ext = lan_protocol::server_info_has_extension(body, hdr.length);
  if (has_ext) {
    uint8_t len_word[4];
    if (recv_within(fd, len_word, 4, remaining_ms(deadline)) != 4) return nullptr;
    ext_len = lan_protocol::get_be32(len_word);
    if (ext_len > static_cast<uint32_t>(lan_protocol::kServerInfoExtMax)) return nullptr;
    if (ext_len > 0 &&
        recv_within(fd, ext, static_cast<int>(ext_len), remaining_ms(deadline)) !=
            static_cast<int>(ext_len)) {
      return nullptr;
    }
  }

  // The record's address is that of the peer actually connected to, in dotted form.
  struct sockaddr_in peer = socket->get_addr();
  char addr[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof(addr));
  std::unique_ptr<_server_info> record(new _server_info());
  if (!lan_protocol::server_info_from_reply(body, hdr.length, has_ext ? ext : nullptr, ext_len,
                                            addr, record.get())) {
    return nullptr;
  }
  return record.release();
}

int control_manager::do_xf_handshake(_server_info** records, int count, int seconds) {
  log_print(1, "control_manager::do_xf_handshake+");
  // Returns the index of the first record whose server answers with the expected identity. It
  // returns -1 when none does in time, on an interrupt, or on a poll error.
  int result = -1;

  enum class probe_state { connecting, awaiting_reply, out };
  struct candidate {
    std::unique_ptr<socket_stream> socket;
    probe_state state = probe_state::out;
  };
  // There is one slot per record. Slots without a started connect stay out and are never polled.
  std::vector<candidate> candidates(count > 0 ? count : 0);

  // Every record carries the same identity; the last one's is used. A probe
  // for no identity would send the password digest later to whichever
  // server answers first, so it matches nothing.
  const char* expected = count > 0 && records[count - 1] ? records[count - 1]->uid : "";
  if (count > 0 && expected[0] == '\0') {
    log_print(1, "control_manager::do_xf_handshake no identity to match");
    count = 0;
  }

  for (int i = 0; i < count; ++i) {
    log_print(1, "do idx:%d", i);
    if (!records[i]) continue;
    candidates[i].socket = start_connect(*records[i]);
    if (candidates[i].socket) candidates[i].state = probe_state::connecting;
  }

  // A seconds value of 0 or less leaves no time, so the loop ends before any poll and the result
  // is -1.
  const int64_t deadline = monotonic_ms() + static_cast<int64_t>(seconds > 0 ? seconds : 0) * 1000;
  std::vector<struct pollfd> fds;
  std::vector<int> owner;  // index of the candidate behind fds[k], -1 for the pipe
  while (count > 0 && result < 0) {
    const int left = remaining_ms(deadline);
    if (left <= 0) break;
    log_print(1, "control_manager::do_xf_handshake tv_sec:%ld tv_usec:%ld",
              static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000);

    fds.clear();
    owner.clear();
    // fds[0] is always the interrupt pipe, so a word in it, or its closing, ends the wait at once.
    fds.push_back(pollfd{m_interrupt_pipe.read_fd(), POLLIN, 0});
    owner.push_back(-1);
    for (int i = 0; i < count; ++i) {
      const candidate& c = candidates[i];
      if (c.state == probe_state::out) continue;
      // A connecting socket becomes writable when its connect has finished, and a probed one
      // becomes readable when its reply arrives.
      short events = c.state == probe_state::connecting ? POLLOUT : POLLIN;
      fds.push_back(pollfd{c.socket->get_fd(), events, 0});
      owner.push_back(i);
    }
    if (fds.size() == 1) break;  // only the interrupt pipe is left

    log_print(1, "control_manager::do_xf_handshake select...");
    int ready = ::poll(fds.data(), fds.size(), left);
    if (ready == 0) break;
    if (ready < 0) {
      int err = errno;
      log_print(1, "control_manager::do_xf_handshake select failed err:%d(%s)", err,
                strerror(err));
      break;
    }
    if (fds[0].revents != 0) {
      log_print(1, "control_manager::do_xf_handshake extern interrupt!!");
      break;
    }
    for (size_t k = 1; k < fds.size() && result < 0; ++k) {
      if (fds[k].revents == 0) continue;
      candidate& c = candidates[owner[k]];
      if (c.state == probe_state::connecting) {
        // A finished connect gets the probe. A failed connect or a failed send takes the candidate
        // out.
        c.state = send_probe(c.socket.get()) ? probe_state::awaiting_reply : probe_state::out;
        continue;
      }
      // The reply is read whole here, waiting on this socket alone for up to the time left.
      std::unique_ptr<_server_info> reply(read_server_info(c.socket.get(), remaining_ms(deadline)));
      if (reply && strcmp(reply->uid, expected) == 0) {
        // The first match ends both loops, and later ready sockets are not looked at.
        result = owner[k];
        struct sockaddr_in peer = c.socket->get_addr();
        char addr[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof(addr));
        log_print(1, "control_manager::do_xf_handshake <%s> can reach to Addr=<%s>",
                  records[count - 1]->name, addr);
      } else {
        // A reply that is unreadable or carries another identity rules this server out, and it is
        // not probed again.
        c.state = probe_state::out;
      }
    }
  }

  // Every socket is closed, the winner's too. The caller gets only the index.
  for (candidate& c : candidates) {
    if (c.socket) c.socket->close();
  }
  log_print(1, "control_manager::do_xf_handshake-");
  return result;
}

// ---- discovery sweep ----------------------------------------------------

void control_manager::write_stop_words() {
  lock_auto_mutex guard(m_probe_pipe_lock);
  // Word 0 stops do_handshake, and any readable data on the queue pipe also stops the listener.
  if (m_probe_queue_pipe.write_fd() >= 0) m_probe_queue_pipe.write(0);
  if (m_probe_list_pipe.write_fd() >= 0) m_probe_list_pipe.write(0);
}

_server_info* control_manager::pop_found_server() {
  // A null popped after a sweep may be the end marker that do_probe pushes.
  if (m_destroyed.load()) m_found.reset();
  return m_found.pop(true);
}

void control_manager::do_probe(uint32_t addr, int seconds) {
  log_print(1, "control_manager::do_probe+");
  struct in_addr given;
  given.s_addr = addr;
  log_print(1, "control_manager::do_probe for addr:%s", dotted(given).c_str());
  // Only one sweep runs at a time: a second caller returns at once while the first still runs.
  if (m_sweeping.exchange(true)) {
    log_print(1, "control_manager::do_probe a sweep is running already");
    log_print(1, "control_manager::do_probe-");
    return;
  }
  // The stop pipe exists before the broadcaster does, so that a stop word
  // from now on reaches both halves of the sweep. When it cannot be made,
  // the scan says so and does not wait.
  int stop_fd = -1;
  {
    lock_auto_mutex guard(m_probe_pipe_lock);
    if (m_probe_queue_pipe.open() == 0) stop_fd = m_probe_queue_pipe.read_fd();
  }
  // Records from an earlier sweep are dropped before this sweep's records arrive.
  m_found.clear();
  m_found.reset();

  try {
    // When the thread cannot be made, the sweep goes on with the TCP probes alone.
    m_broadcast_thread = std::thread(&control_manager::boardcaster, this, stop_fd);
  } catch (const std::system_error& e) {
    log_print(1, "can't create thread boardcast: %s", e.what());
  }

  const uint32_t net = ntohl(addr) & 0xFFFFFF00u;
  std::vector<std::unique_ptr<_server_info>> candidates;
  for (uint32_t host = 1; host <= 254; ++host) {
    std::unique_ptr<_server_info> record(new _server_info());
    struct in_addr a;
    a.s_addr = htonl(net | host);
    SERVER_INFO_SET_TEXT(record->addr, dotted(a).c_str());
    record->port = m_discovery_port;
    candidates.push_back(std::move(record));
  }
  // do_handshake finds the queue pipe already open, so it shares the pipe with the listener and
  // leaves it open. Its results go straight into m_found.
  do_handshake(std::move(candidates), seconds, &m_found);

  // The broadcaster returns only after its listener has, so both halves are done before the pipe
  // closes.
  if (m_broadcast_thread.joinable()) m_broadcast_thread.join();
  {
    lock_auto_mutex guard(m_probe_pipe_lock);
    m_probe_queue_pipe.close();
  }
  // Tells a reader that this sweep has nothing more (see pop_found_server).
  m_found.push(nullptr);
  // Cleared last, so a new sweep cannot reopen the pipe or clear m_found while this one is still
  // ending.
  m_sweeping.store(false);
  log_print(1, "control_manager::do_probe-");
}

std::vector<std::unique_ptr<_server_info>> control_manager::do_handshake(
    std::vector<std::unique_ptr<_server_info>> candidates, int seconds,
    sync_queue<_server_info>* queue) {
  std::vector<std::unique_ptr<_server_info>> found;
  // Queue callers watch the queue pipe and list callers watch the list pipe. write_stop_words
  // stops both.
  pipe_stream* stop = queue ? &m_probe_queue_pipe : &m_probe_list_pipe;
  bool own_pipe = false;
  int stop_fd = -1;
  {
    lock_auto_mutex guard(m_probe_pipe_lock);
    // An open pipe, such as the one do_probe made, is used as it is. Otherwise one is opened here
    // and closed on return.
    if (stop->read_fd() < 0) {
      if (stop->open() != 0) {
        int err = errno;
        log_print(1, "control_manager::do_handshake open pipe error:errno:%d(%s)", err,
                  strerror(err));
        return found;
      }
      own_pipe = true;
    }
    stop_fd = stop->read_fd();
  }

  enum class probe_state { connecting, awaiting_reply, out };
  struct candidate {
    std::unique_ptr<socket_stream> socket;
    probe_state state = probe_state::out;
    // Each probe gathers its own reply, so a slow server holds up only its own slot.
    reply_gatherer reply;
    void drop() {
      if (socket) socket->close();
      socket.reset();
      state = probe_state::out;
    }
  };
  // Probes line up with candidates by index. A null candidate or a failed connect leaves its slot
  // out.
  std::vector<candidate> probes(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!candidates[i]) continue;
    probes[i].socket = start_connect(*candidates[i]);
    if (probes[i].socket) probes[i].state = probe_state::connecting;
  }
  // The addresses are no longer needed once the connects have started.
  candidates.clear();

  const int64_t deadline = monotonic_ms() + static_cast<int64_t>(seconds > 0 ? seconds : 0) * 1000;
  std::vector<struct pollfd> fds;
  std::vector<size_t> owner;  // index of the probe behind fds[k]; fds[0] is the pipe
  for (;;) {
    const int left = remaining_ms(deadline);
    if (left <= 0) break;
    fds.clear();
    owner.clear();
    fds.push_back(pollfd{stop_fd, POLLIN, 0});
    owner.push_back(0);
    for (size_t i = 0; i < probes.size(); ++i) {
      if (probes[i].state == probe_state::out) continue;
      short events = probes[i].state == probe_state::connecting ? POLLOUT : POLLIN;
      fds.push_back(pollfd{probes[i].socket->get_fd(), events, 0});
      owner.push_back(i);
    }
    if (fds.size() == 1) break;  // every address has answered or failed

    int ready = ::poll(fds.data(), fds.size(), left);
    if (ready == 0) break;
    if (ready < 0) {
      int err = errno;
      // After a signal, the loop retries with the time left.
      if (err == EINTR) continue;
      log_print(1, "control_manager::do_handshake select failed err:%d(%s)", err, strerror(err));
      break;
    }
    if (fds[0].revents != 0) {
      int word = -1;
      // A failed read or word 0 stops the sweep. Any other word is consumed and ignored.
      if (stop->read(&word) != 4 || word == 0) {
        log_print(1, "control_manager::do_handshake pipe got signal");
        // Put the word back: the sweep's listener watches the same pipe.
        lock_auto_mutex guard(m_probe_pipe_lock);
        if (stop->write_fd() >= 0) stop->write(0);
        // A stopped call returns no list. Records already pushed to a queue stay there.
        found.clear();
        break;
      }
    }
    for (size_t k = 1; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      candidate& c = probes[owner[k]];
      if (c.state == probe_state::connecting) {
        if (send_probe(c.socket.get())) {
          c.state = probe_state::awaiting_reply;
        } else {
          c.drop();
        }
        continue;
      }
      // The read takes only what has arrived, and 0 means wait for the next round.
      const int step = c.reply.read_from(c.socket->get_fd());
      if (step == 0) continue;
      if (step > 0) {
        struct sockaddr_in peer = c.socket->get_addr();
        // The record takes the peer's address. A reply that does not parse yields no record.
        std::unique_ptr<_server_info> record(c.reply.record(dotted(peer.sin_addr).c_str()));
        if (record) {
          log_print(1, "control_manager::do_handshake succ ip:<%s> uid:<%s> name:<%s>",
                    record->addr, record->uid, record->name);
          if (queue) {
            queue->push(record.release());
          } else {
            found.push_back(std::move(record));
          }
        }
      }
      // Each server is handled once: whether its reply is complete, malformed or cut off, its
      // socket is closed after the first result.
      c.drop();
    }
  }

  for (candidate& c : probes) c.drop();
  if (own_pipe) {
    lock_auto_mutex guard(m_probe_pipe_lock);
    stop->close();
  }
  return found;
}

bool control_manager::get_inet_boardcast(const std::string& name, inet_subnet* out) {
  // The name plus its terminator must fit in ifr_name. The memset in query supplies the
  // terminator.
  if (name.empty() || name.size() >= IFNAMSIZ) {
    errno = ENODEV;
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct ifreq req;
  auto query = [&](unsigned long what) {
    memset(&req, 0, sizeof(req));
    memcpy(req.ifr_name, name.c_str(), name.size());
    req.ifr_addr.sa_family = AF_INET;
    return ::ioctl(fd, what, &req) == 0;
  };
  auto ipv4 = [&](const struct sockaddr& a) {
    return reinterpret_cast<const struct sockaddr_in*>(&a)->sin_addr;
  };
  // The queries run in order and the first failure skips the rest, so out may be partly filled
  // when false is returned.
  bool ok = query(SIOCGIFFLAGS);
  if (ok && (req.ifr_flags & IFF_BROADCAST) == 0) {
    errno = EADDRNOTAVAIL;
    ok = false;
  }
  if (ok && (ok = query(SIOCGIFBRDADDR))) out->broadcast = ipv4(req.ifr_broadaddr);
  if (ok && (ok = query(SIOCGIFADDR))) out->address = ipv4(req.ifr_addr);
  if (ok && (ok = query(SIOCGIFNETMASK))) out->netmask = ipv4(req.ifr_netmask);
  if (ok && out->broadcast.s_addr == 0) {
    errno = EADDRNOTAVAIL;
    ok = false;
  }
  // The errno of the failing step survives the close, so the caller can log it.
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

_server_info* control_manager::wrap_server_info(const uint8_t* data, int length,
                                                const struct sockaddr_in& from) {
  std::unique_ptr<_server_info> record(new _server_info());
  // A negative length is refused before the cast would turn it into a huge size_t.
  if (length < 0 || !lan_protocol::server_info_from_datagram(data, static_cast<size_t>(length),
                                                              dotted(from.sin_addr).c_str(),
                                                              record.get())) {
    return nullptr;
  }
  log_print(1, "control_manager::wrap_server_info ip:<%s> uid:<%s> name:<%s>", record->addr,
            record->uid, record->name);
  return record.release();
}

// Broadcaster thread: sends the probe once to the interface's broadcast
// address from the listening port, and owns the socket until the listener
// it starts has ended.
void control_manager::boardcaster(int stop_fd) {
  log_print(1, "control_manager::boardcast+");
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_print(1, "control_manager::boardcast failed to start thread!!! <brd>");
    log_print(1, "control_manager::boardcaster-");
    return;
  }
  int on = 1;
  // Without SO_BROADCAST, the kernel refuses a send to a broadcast address.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  const int listen_port = static_cast<int>(vexa::settings::discovery_listen_port());
  struct sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(listen_port));
  // The socket is bound to the listening port so that answers come back to it.
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) {
    log_print(1, "bind port:%d error(%d)!!! <brd>", listen_port, errno);
    ::close(fd);
    log_print(1, "control_manager::boardcaster-");
    return;
  }
  log_print(1, "control_manager::boardcaster bind socket = %d <brd>", fd);

  // The interface first: the listener takes answers only from its subnet,
  // and without an interface nothing is sent that could be answered.
  inet_subnet subnet;
  if (!get_inet_boardcast(vexa::settings::discovery_interface(), &subnet)) {
    int err = errno;
    log_print(1, "control_manager::get_inet_boardcast errno:%d(%s)", err, strerror(err));
    ::close(fd);
    log_print(1, "control_manager::boardcaster-");
    return;
  }
  std::thread listener;
  try {
    // The listener starts before the probe goes out, so an early answer is not left without a
    // reader.
    listener = std::thread(&control_manager::boardcast_listener, this, fd, subnet, stop_fd);
  } catch (const std::system_error& e) {
    log_print(1, "control_manager::boardcaster can't create thread boardcast: %s", e.what());
    ::close(fd);
    log_print(1, "control_manager::boardcaster-");
    return;
  }

  uint8_t probe[lan_protocol::kProbeMsgSize];
  lan_protocol::build_probe_msg(probe);
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr = subnet.broadcast;
  to.sin_port = htons(static_cast<uint16_t>(m_discovery_port));
  // One probe goes from the bound port to the subnet's broadcast address at the discovery port.
  ssize_t sent = ::sendto(fd, probe, sizeof(probe), MSG_NOSIGNAL,
                          reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
  int err = errno;
  log_print(1, "control_manager::boardcaster bytes = %d, len = %d", static_cast<int>(sent),
            static_cast<int>(sizeof(probe)));
  if (sent == static_cast<ssize_t>(sizeof(probe))) {
    log_print(1, "<7>%d bytes --> %s:%d", static_cast<int>(sent), dotted(to.sin_addr).c_str(),
              m_discovery_port);
  } else {
    log_print(1, "control_manager::boardcaster message send: socket = %d,  error(%d)!!! <brd>", fd,
              err);
  }
  // The listener reads fd, so the socket is closed only after the listener has ended.
  listener.join();
  ::close(fd);
  log_print(1, "control_manager::boardcaster-");
}

// Listener thread: takes the broadcast's answers until its listening time
// has passed or the sweep's stop word comes. An answer counts only in its
// specified size and from the interface's subnet (anyone may send to the
// port).
void control_manager::boardcast_listener(int fd, inet_subnet subnet, int stop_fd) {
  const int64_t deadline =
      monotonic_ms() + static_cast<int64_t>(vexa::settings::discovery_listen_timeout_ms());
  const uint32_t mask = subnet.netmask.s_addr;
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // poll ignores a stop_fd of -1, which leaves only the time limit and the socket to wait on.
    int ready = ::poll(fds, 2, remaining_ms(deadline));
    if (ready == 0) {
      log_print(1, "control_manager::boardcast_listener select timeout");
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_print(1, "control_manager::boardcast_listener select error(%d)!!! <brd>", errno);
      break;
    }
    // The word is not read here, so do_handshake, which watches the same pipe, still finds it.
    if (fds[1].revents != 0) {
      log_print(1, "control_manager::boardcast_listener stopped");
      break;
    }
    // A pending error (an ICMP answer to the broadcast) is taken off here,
    // so that the receive below reads a datagram.
    int optval = 0;
    socklen_t optlen = sizeof(optval);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &optval, &optlen) != 0) {
      log_print(1, "<3>%s+%d: getsockopt(%d,...) optval=%X", "boardcast_listener", 221, fd,
                optval);
    }
    // A longer datagram is cut to 200 bytes.
    uint8_t data[200];
    struct sockaddr_in from = {};
    socklen_t from_len = sizeof(from);
    ssize_t n = ::recvfrom(fd, data, sizeof(data), MSG_DONTWAIT,
                           reinterpret_cast<struct sockaddr*>(&from), &from_len);
    // When nothing can be read, or the read fails, the loop just waits again.
    if (n < 0) continue;
    const std::string sender = dotted(from.sin_addr);
    if (n != lan_protocol::kUdpServerInfoSize) {
      log_print(1, "<4>%d bytes <-- %s:%d, received size not matched\n", static_cast<int>(n),
                sender.c_str(), ntohs(from.sin_port));
      continue;
    }
    if ((from.sin_addr.s_addr & mask) != (subnet.address.s_addr & mask)) {
      log_print(1, "<4>%d bytes <-- %s:%d, not from the subnet swept", static_cast<int>(n),
                sender.c_str(), ntohs(from.sin_port));
      continue;
    }
    _server_info* record = wrap_server_info(data, static_cast<int>(n), from);
    // These records go into the same queue as the ones from the TCP probes.
    if (record) m_found.push(record);
  }
}
