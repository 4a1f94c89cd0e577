#include "viewer/control_manager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <memory>
#include <vector>

#include "platform/log.h"
#include "platform/pdl.h"
#include "runtime/clock.h"
#include "runtime/lock_auto_mutex.h"
#include "runtime/socket_stream.h"
#include "runtime/upgrade_notice.h"

VEXA_FILE_LOGGER("control_manager")

namespace {

// Milliseconds left until deadline (never negative); -1 when unbounded.
int remaining_ms(int64_t deadline) {
  if (deadline < 0) return -1;
  int64_t left = deadline - ::monotonic_ms();
  if (left <= 0) return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

}  // namespace

int64_t control_manager::monotonic_ms() { return ::monotonic_ms(); }

void control_manager::sleep_ms(long long ms) {
  if (ms <= 0) return;
  struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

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
      m_benchmark(nullptr) {}

control_manager::~control_manager() {
  m_session_pipe.close();
  m_interrupt_pipe.close();
}

void control_manager::init_pipe() {
  log_print(1, "control_manager::init_pipe+");
  m_interrupt_pipe.close();
  m_interrupt_pipe.open();
  log_print(1, "control_manager::init_pipe-");
}

void control_manager::close(bool abort) {
  log_print(1, "control_manager::close+");
  do_close(abort);
  log_print(1, "control_manager::close-");
}

void control_manager::destroy() {
  log_print(1, "control_manager::destroy+");
  m_destroyed.store(true);
  m_interrupt_pipe.close_write();
  log_print(1, "control_manager::destroy-");
}

void control_manager::abort_connect() {
  log_print(1, "control_manager::abort_connect");
  m_abort_requested.store(true);
  m_abort.store(true);
  if (m_connecting.load()) write_session_word(kQuitQuietly);
}

void control_manager::allow_connect() { m_abort_requested.store(false); }

void control_manager::begin_connect() {
  renew_session_pipe();
  m_connecting.store(true);
  m_abort.store(m_abort_requested.load());
}

void control_manager::end_connect() { m_connecting.store(false); }

void control_manager::notify_need_upgrade() {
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
  int scale = m_scale_request.exchange(0);
  if (scale != 0) return lan_protocol::kAckScale | static_cast<uint32_t>(scale);
  int change = m_switch_request.exchange(0);
  if (change != 0) return lan_protocol::kAckSwitch | static_cast<uint32_t>(change);
  return lan_protocol::kAckPlain;
}

bool control_manager::renew_session_pipe() {
  lock_auto_mutex guard(m_session_pipe_lock);
  m_session_pipe.close();
  return m_session_pipe.open() == 0;
}

bool control_manager::write_session_word(int word) {
  lock_auto_mutex guard(m_session_pipe_lock);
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
    if (ready == 0) return -1;  // out of time
    ssize_t n = ::recv(fd, at + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<int>(n);
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
  }
  return length;
}

bool control_manager::pause_unless_aborted(int64_t ms) {
  const int64_t until = monotonic_ms() + ms;
  for (int64_t left = ms; left > 0 && !m_abort.load(); left = until - monotonic_ms()) {
    struct pollfd word = {m_session_pipe.read_fd(), POLLIN, 0};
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
  if (socket->is_self_connected()) {
    log_print(1, "control_manager::send_probe connected to itself sockfd:%d", socket->get_fd());
    return false;
  }
  uint8_t msg[lan_protocol::kProbeMsgSize];
  lan_protocol::build_probe_msg(msg);
  return socket->send(msg, sizeof(msg)) == static_cast<int>(sizeof(msg));
}

_server_info* control_manager::read_server_info(socket_stream* socket, int timeout_ms) {
  if (!socket || !socket->is_sockfine()) return nullptr;
  const int fd = socket->get_fd();
  const int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;

  uint8_t header[lan_protocol::kMsgHdrSize];
  if (recv_within(fd, header, sizeof(header), remaining_ms(deadline)) != sizeof(header)) {
    return nullptr;
  }
  const lan_protocol::msg_hdr hdr = lan_protocol::read_msg_hdr(header);
  if (hdr.type != lan_protocol::kTypeReply || hdr.length > lan_protocol::kServerInfoBodyMax) {
    return nullptr;
  }
  uint8_t body[lan_protocol::kServerInfoBodyMax];
  if (hdr.length > 0 && recv_within(fd, body, hdr.length, remaining_ms(deadline)) != hdr.length) {
    return nullptr;
  }

  uint8_t ext[lan_protocol::kServerInfoExtMax];
  uint32_t ext_len = 0;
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
  int result = -1;

  enum class probe_state { connecting, awaiting_reply, out };
  struct candidate {
    std::unique_ptr<socket_stream> socket;
    probe_state state = probe_state::out;
  };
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
    std::unique_ptr<socket_stream> s(new socket_stream(-1));
    if (!s->create(false)) continue;
    s->set_blocking(false);
    if (!s->connect(records[i]->addr, records[i]->port, nullptr)) {
      s->close();
      continue;
    }
    candidates[i].socket = std::move(s);
    candidates[i].state = probe_state::connecting;
  }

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
    fds.push_back(pollfd{m_interrupt_pipe.read_fd(), POLLIN, 0});
    owner.push_back(-1);
    for (int i = 0; i < count; ++i) {
      const candidate& c = candidates[i];
      if (c.state == probe_state::out) continue;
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
        c.state = send_probe(c.socket.get()) ? probe_state::awaiting_reply : probe_state::out;
        continue;
      }
      std::unique_ptr<_server_info> reply(read_server_info(c.socket.get(), remaining_ms(deadline)));
      if (reply && strcmp(reply->uid, expected) == 0) {
        result = owner[k];
        struct sockaddr_in peer = c.socket->get_addr();
        char addr[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof(addr));
        log_print(1, "control_manager::do_xf_handshake <%s> can reach to Addr=<%s>",
                  records[count - 1]->name, addr);
      } else {
        c.state = probe_state::out;
      }
    }
  }

  for (candidate& c : candidates) {
    if (c.socket) c.socket->close();
  }
  log_print(1, "control_manager::do_xf_handshake-");
  return result;
}
