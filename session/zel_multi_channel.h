// The data channel "data", which carries data sub-channels 3 and 4 of a
// cloud call as frames on one pseudo-TCP stream (see data_channel_remap.h
// for the frame and its reassembly).
//
// Writes on 3 or 4 become frames queued on the channel (sub-channel 3 ahead
// of older messages, each sub-channel throttled on its own key); everything
// the stream receives is pushed to the remap on the sender/receiver thread,
// which hands payloads to the adapters attached for their sub-channel or to
// the sub-channel buffers that ReadSubChannel empties. The stream's close
// closes every buffer, so blocked readers return; so does destruction,
// before the sender/receiver is stopped.
#ifndef SESSION_ZEL_MULTI_CHANNEL_H_
#define SESSION_ZEL_MULTI_CHANNEL_H_

#include <memory>
#include <string>

#include "session/data_channel_remap.h"
#include "session/zel_data_channel.h"

namespace cricket {

class ZEL_MultiChannel : public ZEL_DataChannel {
 public:
  ZEL_MultiChannel(const std::string& name, ZEL_MediaEngine* engine);
  ~ZEL_MultiChannel() override;

  // Before Connect: payloads of that sub-channel go to the adapter.
  void AttachSubChannelAdapter(int sub_channel, ZEL_CallBackAdapt* adapter);

  // Frames len bytes of data (allocated with malloc, taken in every case)
  // for the sub-channel and queues the frame on channel: len + 8, or 0 when
  // len is above the largest payload or the throttle refused the frame.
  static int WriteFrame(ZEL_DataChannel* channel, int sub_channel, void* data,
                        int len);
  int WriteSubChannel(int sub_channel, void* data, int len) {
    return WriteFrame(this, sub_channel, data, len);
  }
  // Blocks until len bytes of the sub-channel came: len, or 0 at the close.
  int ReadSubChannel(int sub_channel, void* buf, int len);

  void OnMessage(talk_base::Message* msg) override;
  void OnStreamClosing() override;
  void OnUnregistered() override;

 private:
  std::unique_ptr<DataChannelRemap> m_remap;
};

}  // namespace cricket

#endif  // SESSION_ZEL_MULTI_CHANNEL_H_
