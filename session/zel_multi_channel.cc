/*
 * Lets two sub-channels share one data channel. Outgoing payloads get a header and are queued as
 * frames. Incoming data goes to the owned DataChannelRemap, installed as the channel's own receive
 * adapter. Each close path (the stream-closing hook, message 1, unregistering and destruction)
 * calls CloseAll, so readers blocked in ReadSubChannel return.
 */
#include "session/zel_multi_channel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace cricket {

ZEL_MultiChannel::ZEL_MultiChannel(const std::string& name,
                                   ZEL_MediaEngine* engine)
    : ZEL_DataChannel(name, engine), m_remap(new DataChannelRemap) {
  // Received bytes reach the remap first, not an application adapter.
  SetRecvAdapter(m_remap.get());
}

ZEL_MultiChannel::~ZEL_MultiChannel() {
  // The sender/receiver may be waiting for a reader's room in a buffer.
  m_remap->CloseAll();
  // CloseAll comes first so the sender/receiver is not left waiting on a buffer while it is
  // stopped.
  ReleaseSenderReceiver();
}

void ZEL_MultiChannel::AttachSubChannelAdapter(int sub_channel,
                                               ZEL_CallBackAdapt* adapter) {
  m_remap->AttachAdapter(sub_channel, adapter);
}

int ZEL_MultiChannel::WriteFrame(ZEL_DataChannel* channel, int sub_channel,
                                 void* data, int len) {
  if (len < 0 || len > kMultiChannelMaxPayload) {
    free(data);
    return 0;
  }
  uint8_t* frame = static_cast<uint8_t*>(malloc(len + kMultiChannelHeaderSize));
  WriteMultiChannelHeader(frame, sub_channel, len);
  if (len > 0)
    memcpy(frame + kMultiChannelHeaderSize, data, len);
  free(data);
  // The flag is 1 only for sub-channel 3, which puts it ahead of older messages; the sub-channel
  // number keys the throttle.
  return channel->Queue(frame, len + kMultiChannelHeaderSize,
                        sub_channel == 3 ? 1 : 0, sub_channel);
}

int ZEL_MultiChannel::ReadSubChannel(int sub_channel, void* buf, int len) {
  return m_remap->Read(sub_channel, buf, len);
}

void ZEL_MultiChannel::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == 1)
    m_remap->CloseAll();
  ZEL_DataChannel::OnMessage(msg);
}

void ZEL_MultiChannel::OnUnregistered() {
  ZEL_DataChannel::OnUnregistered();
  m_remap->CloseAll();
}

void ZEL_MultiChannel::OnStreamClosing() {
  m_remap->CloseAll();
}

}  // namespace cricket
