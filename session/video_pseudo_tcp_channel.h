// The viewer's video stream over one transport channel of a Jingle session,
// read straight from the protocol object by a blocking whole-request read.
//
// There is no stream and no stream thread: the application's video reader
// calls Read on its own thread (through the media engine, which holds a use
// of the owning data channel for the whole read, so the channel outlives
// every read). Read takes only the read lock and the protocol object's own
// mutex, never m_cs. It waits on the read event, which the protocol's
// readable notification signals (on the worker thread) and the closing
// paths signal after setting m_closing (on the worker or signalling
// thread); the event keeps a signal given while nobody waits, so data that
// arrives between an empty receive and the wait still ends the wait.
#ifndef SESSION_VIDEO_PSEUDO_TCP_CHANNEL_H_
#define SESSION_VIDEO_PSEUDO_TCP_CHANNEL_H_

#include <atomic>

#include "session/pseudo_tcp_channel_base.h"
#include "session/zel_event.h"

namespace cricket {

class Video_PseudoTcpChannel : public PseudoTcpChannelBase {
 public:
  // Signalling thread.
  Video_PseudoTcpChannel(SessionChannelHost* session, ZEL_DataChannel* owner);
  ~Video_PseudoTcpChannel() override;

  // Blocks until len bytes have been read into buf: len, or 0 when the
  // channel is not connected, closes or goes away first (bytes already
  // copied then count for nothing). Concurrent reads run one after the
  // other.
  int Read(void* buf, int len);
  // A graceful close of the protocol object; nothing in the viewer calls it.
  void Close();
  // Ends a blocked Read and makes later ones return 0 (the owning channel
  // was taken out of the engine).
  void Abort() { SetClosing(); }

 private:
  void OnTcpOpen(PseudoTcp* tcp) override;
  void OnTcpReadable(PseudoTcp* tcp) override;
  void OnTcpWritable(PseudoTcp* tcp) override;
  void OnTcpClosed(PseudoTcp* tcp, int error) override;

  void OnTransportGone_locked() override;
  void HandleStreamEvent(talk_base::Message* msg) override;
  void HandleDestroy() override;

  // Sets m_closing, then wakes the reader.
  void SetClosing();

  talk_base::CriticalSection m_read_cs;
  ZEL_Event m_read_event;
  std::atomic<bool> m_closing;
};

}  // namespace cricket

#endif  // SESSION_VIDEO_PSEUDO_TCP_CHANNEL_H_
