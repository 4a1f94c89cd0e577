/*
 * DeskCall notes the module's per-channel state reports and runs one desk_session whenever all
 * four channels of the linked call are open. OnChannelState reaches the object only through
 * g_instance, which Listen sets and Detach clears. It updates m_open and m_closed_since under
 * m_lock and wakes m_changed. The runner thread that Attach starts waits on those flags, then
 * starts or ends the session outside the lock. Detach sets m_stop, hangs up so the session's
 * blocking reads return, and joins the runner.
 */
#include "tools/desk_cloud_peer/desk_call.h"

#include <chrono>

#include "cloud/nt_api.h"
#include "tools/desk_cloud_peer/peer_events.h"

namespace desk_cloud_peer {

namespace {

// The one instance the call side's state reports reach.
std::mutex g_instance_lock;
// Guarded by g_instance_lock; Detach clears it only while it still points to the object being
// detached.
DeskCall* g_instance = nullptr;

// Session states as the module reports them: a channel became writable, a
// session ended.
const int kStateWritable = 15;
const int kStateReceivedTerminate = 11;
const int kStateDeinit = 13;

}  // namespace

void DeskCall::Listen() {
  std::lock_guard<std::mutex> guard(g_instance_lock);
  g_instance = this;
}

void DeskCall::Attach(nt_ctx* ctx, nt_call* call) {
  m_ctx = ctx;
  m_call = call;
  m_runner = std::thread(&DeskCall::Run, this);
}

// m_stop is set and signalled first so the runner's wait wakes. The hang-up closes the channels,
// so the session's reads return and its stop() inside the runner can finish before the join.
void DeskCall::Detach() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
    m_changed.notify_all();
  }
  // A running session's reads end when the call's channels close.
  if (m_runner.joinable()) {
    if (m_ctx != nullptr) nt_hang_up(m_ctx, m_call);
    m_runner.join();
  }
  std::lock_guard<std::mutex> guard(g_instance_lock);
  if (g_instance == this) g_instance = nullptr;
}

// The whole report runs under g_instance_lock, so Detach cannot clear g_instance while this report
// is updating the instance. Reports for channels outside 0..3, and for states other than the three
// named ones, are dropped.
void DeskCall::OnChannelState(ZEL_CallClient* client, int channel, int state, int reserved) {
  std::lock_guard<std::mutex> instance(g_instance_lock);
  if (channel < 0 || channel > 3) return;
  if (state != kStateWritable && state != kStateReceivedTerminate && state != kStateDeinit)
    return;
  DeskCall* self = g_instance;
  if (self == nullptr) return;
  std::lock_guard<std::mutex> guard(self->m_lock);
  const bool open = state == kStateWritable;
  // A close counts only for a channel that was open. A terminate followed by a deinit on the same
  // channel therefore marks one close, and a close on a never-opened channel ends no session.
  if (!open && self->m_open[channel]) self->m_closed_since = true;
  self->m_open[channel] = open;
  self->m_changed.notify_all();
}

void DeskCall::Run() {
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    auto all_open = [this] { return m_open[0] && m_open[1] && m_open[2] && m_open[3]; };
    m_changed.wait(guard, [&] {
      return m_stop || (m_session && m_closed_since) || (!m_session && all_open());
    });
    // The session is ended before m_stop is tested, so a stop always ends a running session first.
    // m_lock is released meanwhile, so state reports on the login thread are not held up while
    // stop() waits for the reads.
    if (m_session && (m_closed_since || m_stop)) {
      m_closed_since = false;
      guard.unlock();
      PeerEvent("desk_session ends");
      m_session->stop();
      m_session.reset();
      guard.lock();
    }
    if (m_stop) break;
    // A close sets that channel's m_open to false, so a new session waits until it reports
    // writable again. m_closed_since is reset so a close seen before this start does not end the
    // new session.
    if (!m_session && all_open()) {
      m_closed_since = false;
      guard.unlock();
      PeerEvent("desk_session starts");
      m_session.reset(new desk_session(m_options, this, &PeerEvent));
      m_session->start();
      guard.lock();
    }
  }
}

int DeskCall::read(int channel, void* buffer, int length) {
  return nt_read(m_call, channel, buffer, length);
}

// Only an nt_write result of 1 counts as written; any other value is false.
bool DeskCall::write(int channel, const void* data, int length) {
  return nt_write(m_call, channel, data, length) == 1;
}

}  // namespace desk_cloud_peer
