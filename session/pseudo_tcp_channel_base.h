// What the two pseudo-TCP channels share: a cricket::PseudoTcp stream run
// over one named transport channel of a Jingle session.
//
// Threads. Construction, Connect and the transport channel's destruction
// run on the session manager's signalling thread; the transport channel's
// signals (packets, writability, route and best-connection changes) and the
// protocol clock on its worker thread. Cross-thread work travels only as
// messages the channel posts to itself: the clock and the purge to the
// worker thread, the transport channel's destruction and the close report
// to the signalling thread. One lock (m_cs) guards the members below; every
// call into the protocol object that the channel makes under it comes back
// with the protocol's notifications, so those run with m_cs held and never
// take it again. The order is always m_cs, then the protocol's own mutex,
// then m_send_cs, which guards the transport channel pointer for sends:
// a send from a thread that does not hold m_cs (the video channel's reader,
// whose read may open the receive window) never reaches a transport
// channel that the signalling thread is about to delete.
//
// Closing. Whatever ends the stream (the protocol closing or failing, the
// session destroying the transport channel, the stream side closing first)
// reaches OnChannelDestroyed; the forced close then finishes the protocol
// object, MSG_WK_PURGE releases the worker thread and MSG_SI_DESTROY tells
// the owning data channel, each subclass in its own way. The owning data
// channel deletes the channel, after that report.
#ifndef SESSION_PSEUDO_TCP_CHANNEL_BASE_H_
#define SESSION_PSEUDO_TCP_CHANNEL_BASE_H_

#include <string>

#include "p2p/pseudo_tcp.h"
#include "talk/base/critical_section.h"
#include "talk/base/logging.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"

namespace talk_base {
class Thread;
}

// A transport log line written under the channel's own source file name.
#define PTC_LOG(file, sev)                                      \
  LOG_SEVERITY_PRECONDITION(::talk_base::sev)                   \
  ::talk_base::LogMessage(file, __LINE__, ::talk_base::sev).stream()

namespace cricket {

class SessionChannelHost;
class TransportChannel;
class ZEL_DataChannel;

class PseudoTcpChannelBase : public IPseudoTcpNotify,
                             public talk_base::MessageHandler,
                             public sigslot::has_slots {
 public:
  enum {
    MSG_WK_TICK = 1,
    MSG_WK_PURGE = 2,
    MSG_SR_EVENT = 3,
    MSG_SI_DESTROYCHANNEL = 4,
    MSG_SI_DESTROY = 5,
  };

  // Signalling thread. Creates the transport channel of that name on the
  // session and the protocol object; the side that initiated the session
  // opens at the channel's first writable notification. False when a
  // transport channel already exists or the session gave none.
  bool Connect(const std::string& channel_name);

  void OnMessage(talk_base::Message* msg) override;

 protected:
  // log_file and class_name name the subclass in log lines.
  PseudoTcpChannelBase(SessionChannelHost* session, ZEL_DataChannel* owner,
                       const char* log_file, const char* class_name);
  ~PseudoTcpChannelBase() override;

  // Sends one segment through the transport channel.
  WriteResult TcpWritePacket(PseudoTcp* tcp, const char* buffer,
                             size_t len) override;

  // Hooks for the subclasses, all called with m_cs held.
  // The protocol object has shut down (it asks for no more clock).
  virtual void OnProtocolShutdown_locked() {}
  // The transport channel is going away; runs first in OnChannelDestroyed.
  virtual void OnTransportGone_locked() {}
  // A path MTU was measured.
  virtual void OnMtuMeasured_locked(int mtu) {}
  // Handlers of MSG_SR_EVENT and MSG_SI_DESTROY, without m_cs.
  virtual void HandleStreamEvent(talk_base::Message* msg) = 0;
  virtual void HandleDestroy() = 0;

  // Asks the protocol object for its next clock: posts MSG_WK_TICK (after
  // removing queued ones when clear is set), or, once it has shut down,
  // lets the subclass finish it and has the transport channel destroyed.
  void ScheduleClock_locked(bool clear);
  // Posts MSG_SI_DESTROY once the worker thread has let go.
  void PostDestroyIfReleased_locked();

  const char* m_log_file;
  const char* m_class_name;
  talk_base::Thread* m_signaling_thread;  // fixed
  ZEL_DataChannel* m_owner;               // fixed

  talk_base::CriticalSection m_cs;
  talk_base::Thread* m_worker_thread;  // from Connect until MSG_WK_PURGE
  SessionChannelHost* m_session;       // until the transport channel goes
  TransportChannel* m_channel;         // also under m_send_cs
  std::string m_channel_name;
  PseudoTcp* m_tcp;                    // owned
  bool m_ready_to_connect;

  talk_base::CriticalSection m_send_cs;

 private:
  void OnChannelDestroyed(TransportChannel* channel);
  void OnChannelWritableState(TransportChannel* channel);
  void OnChannelRead(TransportChannel* channel, const char* data, size_t len);
  void OnChannelConnectionChanged(TransportChannel* channel,
                                  const talk_base::SocketAddress& addr);
  void OnBestConnectChanged(std::string text);
  // The two warnings of a slot that finds no channel or no protocol object.
  bool CheckDriveable_locked(const char* function);
};

}  // namespace cricket

#endif  // SESSION_PSEUDO_TCP_CHANNEL_BASE_H_
