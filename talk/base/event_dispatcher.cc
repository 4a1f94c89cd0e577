/*
 * Implements the wake-up pipe. Signal, from any thread, writes one byte to the write end, and the
 * socket server's loop watches the read end for DE_READ and calls OnPreEvent to read the byte
 * back. The flag fSignaled_, guarded by crit_, records whether a byte is pending, so the pipe
 * holds at most one byte and a read is tried only when one is there. Signaler also clears an
 * outside flag on each dispatched event.
 */
#include "talk/base/event_dispatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "talk/base/logging.h"
#include "talk/base/physical_socket_server.h"

namespace talk_base {

EventDispatcher::EventDispatcher(PhysicalSocketServer* ss)
    : ss_(ss), fSignaled_(false) {
  afd_[0] = afd_[1] = -1;
  // On failure both ends stay -1 and the dispatcher is still added, reporting descriptor -1.
  if (pipe2(afd_, O_CLOEXEC) < 0) {
    afd_[0] = afd_[1] = -1;
    if (LogMessage::min_sev_ <= LS_ERROR)
      LogMessage("physicalsocketserver", 433, LS_ERROR).stream()
          << "pipe failed";
  }
  ss_->Add(this);
}

EventDispatcher::~EventDispatcher() {
  ss_->Remove(this);
  if (afd_[0] >= 0) close(afd_[0]);
  if (afd_[1] >= 0) close(afd_[1]);
}

void EventDispatcher::Signal() {
  CritScope cs(&crit_);
  // A byte is already pending, and one is enough to wake the loop.
  if (fSignaled_) return;
  const uint8_t b = 0;
  ssize_t n;
  do {
    n = write(afd_[1], &b, sizeof(b));
  } while (n < 0 && errno == EINTR);
  // The flag is set only for a written byte, so after a failed write the next Signal tries again.
  if (n == 1) {
    fSignaled_ = true;
  } else if (LogMessage::min_sev_ <= LS_ERROR) {
    LogMessage("physicalsocketserver", 448, LS_ERROR).stream()
        << "write failed";
  }
}

uint32_t EventDispatcher::GetRequestedEvents() { return DE_READ; }

void EventDispatcher::OnPreEvent(uint32_t ff) {
  CritScope cs(&crit_);
  // Reading only when flagged keeps this blocking read from waiting on an empty pipe.
  if (!fSignaled_) return;
  uint8_t b;
  ssize_t n;
  do {
    n = read(afd_[0], &b, sizeof(b));
  } while (n < 0 && errno == EINTR);
  fSignaled_ = false;
}

// A plain event dispatcher is never registered with a loop that dispatches.
void EventDispatcher::OnEvent(uint32_t ff, int err) {}

int EventDispatcher::GetDescriptor() { return afd_[0]; }

Signaler::Signaler(PhysicalSocketServer* ss, std::atomic<bool>* pf)
    : EventDispatcher(ss), pf_(pf) {}

void Signaler::OnEvent(uint32_t ff, int err) {
  if (pf_) *pf_ = false;
}

}  // namespace talk_base
