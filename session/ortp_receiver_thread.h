// The receiving side of the viewer's RTP video channel: a thread that runs
// a receive-only RTP session (oRTP) bound on 127.0.0.1 at the video port and
// hands every payload to the channel's OnRtpPayload.
//
// The receive loop is one long message on the thread's own queue: it waits
// for the stack's scheduler in session_set_select, takes every packet due
// at the receive timestamp, then steps the timestamp. It holds m_lock for
// the whole of each round (wait and reassembly included). The destructor
// sets the quit flag, then takes m_lock, which waits the current round out,
// destroys the session and joins the thread; the channel's reassembly
// gives up a wait for a free frame slot once its own close flag is set, so
// the round always ends.
#ifndef SESSION_ORTP_RECEIVER_THREAD_H_
#define SESSION_ORTP_RECEIVER_THREAD_H_

#include <atomic>
#include <cstdint>

#include "talk/base/critical_section.h"
#include "talk/base/message_handler.h"
#include "talk/base/thread.h"

struct _RtpSession;
struct _SessionSet;

namespace cricket {

class MediaChannel;

class ORtpReceiverThread final : public talk_base::Thread,
                           public talk_base::MessageHandler {
 public:
  // Starts the thread and its receive loop.
  ORtpReceiverThread(MediaChannel* channel, int port, int payload_type,
                     uint32_t step);
  ~ORtpReceiverThread() override;

  // Message 0: the receive loop.
  void OnMessage(talk_base::Message* msg) override;

 private:
  std::atomic<bool> m_quit;
  int m_port;
  uint32_t m_timestamp;
  int m_payload_type;
  uint32_t m_step;
  _SessionSet* m_session_set;
  _RtpSession* m_session;  // guarded by m_lock; null once destroyed
  MediaChannel* m_channel;
  talk_base::CriticalSection m_lock;
};

}  // namespace cricket

#endif  // SESSION_ORTP_RECEIVER_THREAD_H_
