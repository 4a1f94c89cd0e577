/*
 * Runs the thread that reads the command path for a session, and keeps the heartbeat count that
 * decides when the path has gone quiet. run reads fixed-size messages through the control manager
 * and hands each ping to on_ping_reply, which turns its stamp into a round-trip time in the
 * collector's ping figures. The heartbeat methods each raise a lost count under m_lost_lock, and a
 * ping reply resets it. When the count passes kLostLimit, the session is aborted.
 */
#include "viewer/command_channel_recver.h"

#include <string.h>

#include "platform/log.h"
#include "runtime/lock_auto_mutex.h"
#include "viewer/benchmark_collector.h"
#include "viewer/control_manager.h"
#include "viewer/lan_protocol.h"

VEXA_FILE_LOGGER("command_channel_recver")

namespace {

// Heartbeats without a ping reply that end the session when exceeded.
const int kLostLimit = 20;

}  // namespace

command_channel_recver::command_channel_recver()
    : m_manager(nullptr), m_benchmark(nullptr), m_ignore_ping(0), m_lost_count(0) {}

command_channel_recver::~command_channel_recver() { halt(true); }

void command_channel_recver::close() {
  log_print(3, "command_channel_recver::close+");
  halt(true);
  log_print(3, "command_channel_recver::close-");
}

void command_channel_recver::reset_lost_count() {
  lock_auto_mutex guard(m_lost_lock);
  m_lost_count = 0;
}

void command_channel_recver::run() {
  log_print(3, "command_channel_recver::run+");
  uint8_t msg[lan_protocol::kCmdMsgSize];
  memset(msg, 0, sizeof(msg));
  reset_lost_count();
  while (!is_halting()) {
    control_manager* manager = m_manager;
    if (manager == nullptr) {
      log_print(1, "command_channel_recver::run socket invalid");
      break;
    }
    // A read of any other size, such as one from a closed path, ends the thread, because the
    // blocking read is the only place it waits.
    int n = manager->read_cmd_data(msg, lan_protocol::kCmdMsgSize);
    if (n != lan_protocol::kCmdMsgSize) {
      log_print(1, "command_channel_recver::run msg size invalid:%d should be %d", n,
                lan_protocol::kCmdMsgSize);
      break;
    }
    if (!lan_protocol::cmd_msg_is_ping(msg)) continue;
    // While pings are ignored, a reply still shows the path is alive, so it clears the lost count
    // without touching the figures.
    if (m_ignore_ping)
      reset_lost_count();
    else
      on_ping_reply(msg);
  }
  log_print(3, "command_channel_recver::run-");
}

void command_channel_recver::on_ping_reply(const uint8_t* msg) {
  uint32_t now = benchmark_collector::now_ms();
  benchmark_collector* stats = m_benchmark;
  if (stats == nullptr) return;
  reset_lost_count();
  uint32_t stamp = lan_protocol::cmd_ping_stamp(msg);
  // Example: the session started at 10,000 ms, now is 15,120 ms and the stamp is 5,000, so rtt is
  // 120. A stamp of 5,200 gives a wrapped value that is negative as int32.
  uint32_t rtt = now - stats->m_start_ms - stamp;
  // A stamp from beyond the session's own clock is no round trip; folding
  // its wrapped difference in would spoil every figure that follows.
  if (static_cast<int32_t>(rtt) < 0) {
    log_print(1, "command_channel_recver::on_ping_reply stamp %u ahead of session time", stamp);
    return;
  }
  stat_group& ping = stats->m_ping;
  ping.cur = rtt;
  ping.fold(rtt);
  ping.sum += rtt;
  ++ping.count;
  ping.avg = static_cast<float>(ping.sum / ping.count);
}

bool command_channel_recver::count_heartbeat(const char* name) {
  control_manager* manager = m_manager;
  int count;
  {
    lock_auto_mutex guard(m_lost_lock);
    count = ++m_lost_count;
  }
  // Counts 1 to 20 pass. The 21st heartbeat with no reply in between aborts the session and
  // returns false.
  if (count <= kLostLimit) return true;
  log_print(1, "command_channel_recver::%s lost_count > %d, will exit", name, kLostLimit);
  manager->abort(true);
  return false;
}

void command_channel_recver::fake_heart_beat() {
  if (m_manager == nullptr || m_benchmark == nullptr) return;
  count_heartbeat("fake_heart_beat");
}

void command_channel_recver::send_heart_beat() {
  control_manager* manager = m_manager;
  if (manager == nullptr || m_benchmark == nullptr) return;
  if (count_heartbeat("send_heart_beat")) manager->send_cmd_heartbeat();
}

void command_channel_recver::send_rtt_ping() {
  control_manager* manager = m_manager;
  benchmark_collector* stats = m_benchmark;
  if (manager == nullptr || stats == nullptr) return;
  if (!count_heartbeat("send_rtt_ping")) return;
  // This is milliseconds since the session started, the same clock that on_ping_reply subtracts
  // the reply's stamp from.
  uint32_t since_start = benchmark_collector::now_ms() - stats->m_start_ms;
  if (manager->server_info()->av_sync) {
    stats->m_ping_sent_ms = since_start;
    manager->send_cmd_sync();
  }
  manager->send_cmd_ping(since_start, stats->m_ping.cur);
}
