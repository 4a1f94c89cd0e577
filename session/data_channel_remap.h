// The multichannel framing: every message on data sub-channel 3 or 4 goes
// over the one "data" stream as a frame
//
//   0xAA 0x55 | sub-channel (1 byte) | 1 | payload length (4 bytes, little-
//   endian, at most 32,759) | payload
//
// and the control channel's cipher path uses the same frame with
// sub-channel 0. The stream may split or join frames anywhere;
// DataChannelRemap puts them back together and hands each payload to the
// adapter registered for its sub-channel or, without one, to that
// sub-channel's buffer, which the blocking Read empties.
//
// Bytes that do not start a frame where one is due, or a header announcing
// more than the largest payload, mean the stream lost its framing: one error
// line is logged and the bytes are skipped until the marks come again (the
// bytes after the marks of a refused header are searched as well). A
// well-formed frame for a sub-channel other than 3 or 4 is skipped whole.
//
// Feed runs on the data channel's sender/receiver thread only; Read on
// application threads; CloseAll on the signalling thread or the destroying
// thread. The adapters are attached before the stream opens and only read
// afterwards.
#ifndef SESSION_DATA_CHANNEL_REMAP_H_
#define SESSION_DATA_CHANNEL_REMAP_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "session/sub_channel_buffer.h"
#include "session/zel_callback_adapt.h"
#include "talk/base/critical_section.h"

namespace cricket {

const int kMultiChannelHeaderSize = 8;
const int kMultiChannelMaxPayload = 32759;
const int kMultiChannelFrameBuffer = 32768;

// The header for a payload of len bytes on sub-channel sub.
void WriteMultiChannelHeader(uint8_t* out, int sub_channel, int len);

class DataChannelRemap : public ZEL_CallBackAdapt {
 public:
  DataChannelRemap();
  ~DataChannelRemap() override;

  // The bytes the data channel set in m_data and m_length.
  void Invoke() override;
  void Feed(const uint8_t* data, int len);

  // Payloads of that sub-channel go to the adapter from now on (not owned).
  void AttachAdapter(int sub_channel, ZEL_CallBackAdapt* adapter);

  // Blocks until len bytes of that sub-channel have arrived: len, or 0 when
  // the stream closed first. The first read of a sub-channel marks every
  // other one that never had a reader as unread (see SubChannelBuffer).
  int Read(int sub_channel, void* buf, int len);
  // The stream closed: every buffer, also one made later, refuses to wait.
  void CloseAll();

  static bool IsKnownSubChannel(int sub_channel) {
    return sub_channel == 3 || sub_channel == 4;
  }

 private:
  void Deliver(int sub_channel, const uint8_t* payload, int len);
  // Checks the header held in m_frame; false when it was refused.
  bool TakeHeader();
  void LoseFraming();
  SubChannelBuffer* Buffer(int sub_channel);
  SubChannelBuffer* BufferLocked(int sub_channel);

  uint8_t m_frame[kMultiChannelFrameBuffer];  // one incomplete frame
  int m_held;         // bytes of it in m_frame
  int m_payload;      // payload length of the frame being completed
  int m_skip;         // bytes of a dropped frame still to skip
  bool m_in_frame;    // m_frame holds a checked header
  bool m_framed;      // the stream is in step with the frames

  std::map<int, ZEL_CallBackAdapt*> m_adapters;
  talk_base::CriticalSection m_lock;  // guards the buffer map and m_closed
  std::map<int, std::unique_ptr<SubChannelBuffer> > m_buffers;
  bool m_closed;
  std::set<int> m_read;  // sub-channels that have had a reader
};

}  // namespace cricket

#endif  // SESSION_DATA_CHANNEL_REMAP_H_
