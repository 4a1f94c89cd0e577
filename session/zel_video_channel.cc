/*
 * Implements the video channel in both modes. In server mode, payloads go into a send-only RTP
 * session aimed at the loopback relay port. In viewer mode, incoming RTP packets are bounced over
 * loopback UDP to the receiver thread, whose payload callback (OnRtpPayload) reassembles frames
 * into the ring of slots; ReadFrame takes published slots in write order and gives each one back
 * on the reader's next call. AccountLoss runs on every payload that has a trailer and sends at
 * most one loss report per interval. The destructor sets m_closing first, so a reassembly waiting
 * on a full ring returns.
 */
#include "session/zel_video_channel.h"

#include "session/ortp_api.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/settings.h"
#include "session/ortp_receiver_thread.h"
#include "session/rtp_sender_receiver.h"
#include "session/rtp_stack.h"
#include "session/zel_media_engine.h"
#include "session/zel_sound_channel.h"
#include "talk/base/async_socket.h"
#include "talk/base/byte_order.h"
#include "talk/base/logging.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/socket_address.h"

namespace cricket {

namespace {

// Upper bound of a packet forwarded over loopback; it sizes the stack copy in OnRtpPacket.
const int kMaxPacket = 2048;
// Added to the send timestamp by each advancing SendRtp, and handed to the receiver thread.
const uint32_t kTimestampStep = 8;
const uint32_t kLoopback = 0x7F000001;
const uint32_t kReportIntervalMs = 200;
// 200 pauses of 5 ms: ReadFrame gives up after about one second without a frame.
const int kReadPauseMs = 5;
const int kReadPauses = 200;

}  // namespace

ZEL_VideoChannel::ZEL_VideoChannel(int mode, ZEL_MediaEngine* engine)
    : m_sending(false),
      m_server_mode(mode == 1),
      m_send_timestamp(0),
      m_session(nullptr),
      m_port(0),
      m_engine(engine),
      m_closing(false),
      m_waiting(false),
      m_last_sequence(0),
      m_current_frame(0),
      m_current_frame_length(0),
      m_lost(0),
      m_frames(0),
      m_report_time(0),
      m_report_sequence(0),
      m_write_index(0),
      m_current_slot(nullptr),
      m_read_index(0),
      m_held_slot(nullptr) {
  // Server mode leaves every data pointer null; the destructor returns before the delete loop in
  // that mode.
  for (FrameSlot& slot : m_ring) slot.desc = VideoFrameDesc{0, 0, 0, 0, nullptr};
  // Server mode gets the relay and send session on the same relay port, and no ring buffers,
  // receiver or loopback socket.
  if (m_server_mode) {
    int relay_port = static_cast<int>(vexa::settings::rtp_video_relay_port());
    m_relay.reset(new RtpVideoSenderReceiver(this, relay_port, true));
    m_session = NewRtpSendSession(relay_port);
    return;
  }
  m_socket_server.reset(new talk_base::PhysicalSocketServer());
  m_loopback.reset(NewLoopbackSocket(m_socket_server.get(), "ZEL_VideoChannel"));
  // Viewer mode allocates ten zeroed 1 MiB buffers, 10 MiB in all.
  for (FrameSlot& slot : m_ring) slot.desc.data = new uint8_t[kFrameBytes]();
  m_port = static_cast<int>(vexa::settings::rtp_video_port());
  // Created after the ring buffers, since the payloads it delivers are written into them.
  m_receiver.reset(new ORtpReceiverThread(this, m_port, 0, kTimestampStep));
}

ZEL_VideoChannel::~ZEL_VideoChannel() {
  // Set before any teardown, so a reassembly spinning on an occupied slot returns instead of
  // waiting forever.
  m_closing = true;
  if (m_server_mode) {
    m_relay.reset();
    rtp_session_destroy(m_session);
    return;
  }
  // Released before the frame buffers are deleted below, as the payloads it delivers are written
  // into them.
  m_receiver.reset();
  m_loopback.reset();
  m_socket_server.reset();
  for (FrameSlot& slot : m_ring) delete[] slot.desc.data;
}

int ZEL_VideoChannel::Send(void* data, int len) {
  int result = 0;
  // Send never advances the timestamp, so its payloads go out at the timestamp of the last
  // advancing SendRtp; data is freed even when nothing is sent.
  if (m_server_mode && m_sending) {
    result = rtp_session_send_with_ts(m_session, static_cast<uint8_t*>(data),
                                      len, m_send_timestamp);
  }
  free(data);
  return result;
}

int ZEL_VideoChannel::Read(void* buf, int len) {
  if (len < static_cast<int>(sizeof(VideoFrameDesc))) return 0;
  return ReadFrame(static_cast<VideoFrameDesc*>(buf));
}

int ZEL_VideoChannel::SendRtp(const void* data, int len, bool advance) {
  if (!m_server_mode || !m_sending) return 0;
  // From 0, three calls with advance set send at 8, 16 and 24; calls without it reuse the last
  // value.
  if (advance) m_send_timestamp += kTimestampStep;
  return rtp_session_send_with_ts(m_session, static_cast<const uint8_t*>(data),
                                  len, m_send_timestamp);
}

bool ZEL_VideoChannel::SetSend(bool on) {
  m_sending = on;
  return false;
}

void ZEL_VideoChannel::OnRtpPacket(const void* data, int len) {
  if (m_server_mode || len < 0 || len > kMaxPacket || !m_loopback) return;
  char packet[kMaxPacket];
  memcpy(packet, data, len);
  m_loopback->SendTo(packet, len, talk_base::SocketAddress(kLoopback, m_port));
}

void ZEL_VideoChannel::OnRtpPayload(const void* data, int len) {
  // Until the first frame starts, each payload, even one too short, restarts the loss statistics
  // and the report clock.
  if (m_current_frame == 0) {
    m_report_time = TimeOfDayMs();
    m_report_sequence = 0;
    m_lost = 0;
    m_frames = 0;
    m_last_sequence = 0;
  }
  if (len < kTrailerBytes) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The trailer is the last 20 bytes: for len 1020, count is 1000 and the trailer starts at bytes
  // + 1000.
  const uint32_t count = static_cast<uint32_t>(len - kTrailerBytes);
  const uint8_t* trailer = bytes + count;
  const uint32_t sequence = talk_base::GetLE32(trailer);
  const uint32_t frame = talk_base::GetLE32(trailer + 4);
  const uint32_t frame_length = talk_base::GetLE32(trailer + 8);
  const uint32_t frame_value = talk_base::GetLE32(trailer + 12);
  const uint32_t offset = talk_base::GetLE32(trailer + 16);

  // Counted for every payload with a trailer, including ones dropped below.
  AccountLoss(sequence);

  // Only a higher frame number opens a frame; payloads of older frames reach the check after this
  // block and are discarded.
  if (frame > m_current_frame) {
    // Checked before any state changes, so a bad announcement leaves the current frame open.
    if (frame_length == 0 || frame_length > static_cast<uint32_t>(kFrameBytes)) {
      LOG(LS_WARNING) << "ZEL_VideoChannel: dropping a payload of frame "
                      << frame << " with length " << frame_length;
      return;
    }
    // A frame is published only when the next frame begins, so the newest frame stays invisible to
    // the reader until then; the release store comes after all its bytes.
    if (m_current_frame != 0 && m_current_slot != nullptr) {
      ++m_frames;
      ++m_write_index;
      m_current_slot->length.store(m_current_frame_length,
                                   std::memory_order_release);
    }
    m_current_frame = frame;
    m_current_frame_length = static_cast<int>(frame_length);
    m_current_slot = nullptr;
    // Write index 13 picks slot 3; reader and writer walk the ring in the same order.
    FrameSlot* slot = &m_ring[m_write_index % kSlots];
    while (slot->length.load(std::memory_order_acquire) > 0) {
      // The reader has not taken the frame ten back yet.
      m_waiting = true;
      // Returns with m_current_slot null, so the rest of this frame is dropped.
      if (m_closing) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_waiting = false;
    slot->desc.frame_number = frame;
    slot->desc.frame_value = frame_value;
    slot->desc.reserved = 0;
    // Only the announced length is cleared; payloads that never arrive leave zeros.
    memset(slot->desc.data, 0, frame_length);
    m_current_slot = slot;
  }
  if (frame != m_current_frame || m_current_slot == nullptr) return;
  // Written to avoid overflowing offset + count: offset 1048000 leaves 576 bytes, so a count of
  // 1000 is dropped.
  if (offset > static_cast<uint32_t>(kFrameBytes) ||
      count > static_cast<uint32_t>(kFrameBytes) - offset) {
    LOG(LS_WARNING) << "ZEL_VideoChannel: dropping " << count
                    << " bytes at offset " << offset << " of frame " << frame;
    return;
  }
  memcpy(m_current_slot->desc.data + offset, bytes, count);
}

void ZEL_VideoChannel::AccountLoss(uint32_t sequence) {
  // Sequence 10 after 7 adds 2 lost.
  m_lost += static_cast<int>(sequence - m_last_sequence - 1);
  m_last_sequence = sequence;
  uint32_t elapsed = TimeOfDayMs() - m_report_time;
  if (elapsed < kReportIntervalMs) return;
  // Sequence numbers seen since the last report, or 0 if the sequence did not move forward.
  uint32_t span = m_last_sequence > m_report_sequence
                      ? m_last_sequence - m_report_sequence
                      : 0;
  if (m_engine != nullptr) {
    // Type, then lost, span and frame count as 16-bit little-endian values (truncated), then 0,
    // sent on channel 0.
    uint8_t* report = static_cast<uint8_t*>(malloc(kLossReportBytes));
    talk_base::SetLE32(report, kLossReportType);
    talk_base::SetLE16(report + 4, static_cast<uint16_t>(m_lost));
    talk_base::SetLE16(report + 6, static_cast<uint16_t>(span));
    talk_base::SetLE16(report + 8, static_cast<uint16_t>(m_frames));
    talk_base::SetLE16(report + 10, 0);
    m_engine->Send(0, report, kLossReportBytes);
  }
  m_report_sequence = m_last_sequence;
  m_frames = 0;
  m_report_time += elapsed;
  m_lost = 0;
}

int ZEL_VideoChannel::ReadFrame(VideoFrameDesc* frame) {
  // The frame handed out last is the reader's until now: its slot goes
  // back to the reassembly only once the reader asks for the next one.
  if (m_held_slot != nullptr) {
    // Storing 0 with release hands the slot back to the reassembly.
    m_held_slot->length.store(0, std::memory_order_release);
    m_held_slot = nullptr;
  }
  for (int pauses = 0;; ++pauses) {
    FrameSlot& slot = m_ring[m_read_index % kSlots];
    int length = slot.length.load(std::memory_order_acquire);
    if (length > 0) {
      ++m_read_index;
      *frame = slot.desc;
      frame->frame_length = length;
      m_held_slot = &slot;
      return length;
    }
    // Returns 0 without touching *frame.
    if (pauses == kReadPauses) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadPauseMs));
  }
}

}  // namespace cricket
