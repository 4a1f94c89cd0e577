/*
 * The protocol object's readable and close notifications drive the read event. Closing posts
 * MSG_SI_DESTROYCHANNEL to the signalling thread, and HandleDestroy posts message 1 to the owning
 * data channel. Stream messages are never used here.
 */
#include "session/video_pseudo_tcp_channel.h"

#include "session/zel_data_channel.h"
#include "talk/base/thread.h"

namespace cricket {

namespace {
const char kLogFile[] = "video_pseudotcpchannel.cc";
}  // namespace

Video_PseudoTcpChannel::Video_PseudoTcpChannel(SessionChannelHost* session,
                                               ZEL_DataChannel* owner)
    : PseudoTcpChannelBase(session, owner, kLogFile, "Video_PseudoTcpChannel"),
      m_closing(false) {}

Video_PseudoTcpChannel::~Video_PseudoTcpChannel() {
  // A backstop: the engine's use count keeps readers out of here.
  m_read_event.Destroy();
  {
    // Deleting the protocol object and clearing this object's pending messages on both threads
    // under m_cs means no queued message reaches a deleted channel.
    talk_base::CritScope lock(&m_cs);
    delete m_tcp;
    m_tcp = nullptr;
    m_signaling_thread->Clear(this, talk_base::MQID_ANY);
    if (m_worker_thread != nullptr)
      m_worker_thread->Clear(this, talk_base::MQID_ANY);
  }
  PTC_LOG(kLogFile, LS_INFO) << " -- ~ Video_PseudoTcpChannel ";
}

int Video_PseudoTcpChannel::Read(void* buf, int len) {
  talk_base::CritScope read_lock(&m_read_cs);
  PseudoTcp* tcp;
  {
    // Set by Connect and kept until the destructor.
    talk_base::CritScope lock(&m_cs);
    tcp = m_tcp;
  }
  if (tcp == nullptr || len <= 0)
    return 0;
  char* out = static_cast<char*>(buf);
  int total = 0;
  while (total < len) {
    // Checked before each receive, so once closing no further bytes are taken.
    if (m_closing)
      return 0;
    // A result of 0 or less just leads to the wait.
    int n = tcp->Recv(out + total, len - total);
    if (n > 0) {
      total += n;
      if (total == len)
        break;
    }
    // A zero result ends the read with 0, even after a partial copy.
    if (m_read_event.Wait(kZelWaitForever) == 0)
      return 0;
  }
  return total;
}

void Video_PseudoTcpChannel::Close() {
  talk_base::CritScope lock(&m_cs);
  if (m_tcp != nullptr) {
    m_tcp->Close(false);
    ScheduleClock_locked(true);
  } else {
    // Without a protocol object there is nothing to close gracefully; only the destroy check runs.
    PostDestroyIfReleased_locked();
  }
}

void Video_PseudoTcpChannel::SetClosing() {
  m_closing = true;
  m_read_event.Signal();
}

void Video_PseudoTcpChannel::OnTcpOpen(PseudoTcp* tcp) {
  PTC_LOG(kLogFile, LS_VERBOSE) << "OnTcpOpen: [" << m_channel_name << "]";
}

void Video_PseudoTcpChannel::OnTcpReadable(PseudoTcp* tcp) {
  m_read_event.Signal();
}

void Video_PseudoTcpChannel::OnTcpWritable(PseudoTcp* tcp) {}

void Video_PseudoTcpChannel::OnTcpClosed(PseudoTcp* tcp, int error) {
  PTC_LOG(kLogFile, LS_VERBOSE) << "OnTcpClosed: [" << m_channel_name << "]";
  SetClosing();
  // The destroy step is posted only while m_channel is set.
  if (m_channel != nullptr)
    m_signaling_thread->Post(this, MSG_SI_DESTROYCHANNEL);
}

void Video_PseudoTcpChannel::OnTransportGone_locked() {
  SetClosing();
}

void Video_PseudoTcpChannel::HandleStreamEvent(talk_base::Message* msg) {
  delete msg->pdata;  // never posted to this channel
}

void Video_PseudoTcpChannel::HandleDestroy() {
  // The owning data channel takes this as the close of its stream.
  m_signaling_thread->Post(m_owner, 1);
}

}  // namespace cricket
