// A reliable byte stream over one transport channel of a Jingle session,
// handed to the owning data channel as a talk_base::StreamInterface.
//
// Besides the threads of PseudoTcpChannelBase there is the stream thread:
// the owning data channel's sender/receiver thread, where the stream's
// events (MSG_SR_EVENT) are raised, without m_cs held, so that their
// handlers may read, write and close at once. The stream's calls take m_cs;
// the data channel's blocking reader may also read from its own thread.
// Opening raises one event with SE_OPEN, SE_READ and SE_WRITE; readable
// data raises SE_READ (one queued at a time, re-posted after every read
// that got bytes, so the stream thread drains the protocol object);
// SE_CLOSE reaches the stream at most once.
//
// Ownership: the stream belongs to whoever called GetStream and must be
// deleted (which closes it) before the channel; the channel belongs to its
// data channel, which deletes it after the close report.
#ifndef SESSION_PSEUDO_TCP_CHANNEL_H_
#define SESSION_PSEUDO_TCP_CHANNEL_H_

#include "session/pseudo_tcp_channel_base.h"
#include "talk/base/message_data.h"
#include "talk/base/stream.h"

namespace cricket {

// Event flags (SE_*) and an error code for the stream thread.
class EventData : public talk_base::MessageData {
 public:
  EventData(int events, int error) : m_events(events), m_error(error) {}
  int m_events;
  int m_error;
};

class PseudoTcpChannel : public PseudoTcpChannelBase {
 public:
  // Signalling thread. stream_thread is the owner's sender/receiver thread.
  PseudoTcpChannel(talk_base::Thread* stream_thread,
                   SessionChannelHost* session, ZEL_DataChannel* owner);
  ~PseudoTcpChannel() override;

  // The current stream, made when there is none (at first, or after the
  // stream side closed).
  talk_base::StreamInterface* GetStream();

  // Each path-MTU estimate, raised on the worker thread with m_cs held: the
  // slot must not call back into the channel.
  sigslot::signal1<int> SignalMtuValueChanged;

 private:
  class InternalStream;
  friend class InternalStream;

  // IPseudoTcpNotify, with m_cs held.
  void OnTcpOpen(PseudoTcp* tcp) override;
  void OnTcpReadable(PseudoTcp* tcp) override;
  void OnTcpWritable(PseudoTcp* tcp) override;
  void OnTcpClosed(PseudoTcp* tcp, int error) override;

  void OnProtocolShutdown_locked() override;
  void OnMtuMeasured_locked(int mtu) override;
  void HandleStreamEvent(talk_base::Message* msg) override;
  void HandleDestroy() override;

  // The stream side, each under m_cs.
  talk_base::StreamState GetStreamState();
  talk_base::StreamResult ReadStream(void* buffer, size_t len, size_t* read,
                                     int* error);
  talk_base::StreamResult WriteStream(const void* data, size_t len,
                                      size_t* written, int* error);
  void CloseStream();
  // A receive or send of the protocol object that moved nothing: blocked
  // (would block, in progress) or failed with its error.
  talk_base::StreamResult FailedResult_locked(int* error);

  void PostEvent_locked(int events, bool time_sensitive);

  talk_base::Thread* m_stream_thread;  // fixed
  InternalStream* m_stream;            // not owned
  bool m_stream_readable;
  bool m_pending_read_event;
  bool m_close_event_delivered;
};

}  // namespace cricket

#endif  // SESSION_PSEUDO_TCP_CHANNEL_H_
