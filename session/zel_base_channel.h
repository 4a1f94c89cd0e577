// The root of every channel of a cloud call.
//
// The media engine creates channels, registers them by channel number and
// is the only one that deletes them: every holder (the engine's registry, an
// open stream, each Send or Read in progress) owns one use, counted in the
// channel under the engine's lock, and the channel goes when the last use
// does. Send and Read are called from application threads; Read blocks.
#ifndef SESSION_ZEL_BASE_CHANNEL_H_
#define SESSION_ZEL_BASE_CHANNEL_H_

#include <cstring>

#include "session/nt_channel_info.h"

namespace cricket {

class ZEL_BaseChannel {
 public:
  ZEL_BaseChannel() : m_use_count(0) { memset(&m_info, 0, sizeof(m_info)); }
  virtual ~ZEL_BaseChannel() {}
  ZEL_BaseChannel(const ZEL_BaseChannel&) = delete;
  ZEL_BaseChannel& operator=(const ZEL_BaseChannel&) = delete;

  // Queues or transmits len bytes. The channel takes data (allocated with
  // malloc) in every case and frees it after use, also when it refuses.
  // Bytes accepted, or 0.
  virtual int Send(void* data, int len) = 0;
  // Blocking read; what a result means is the channel's own.
  virtual int Read(void* buf, int len) = 0;
  // The engine no longer hands the channel out (the channel layer destroyed
  // it, or a newer channel took its number): reads and throttled writes in
  // progress return, later ones do not wait. Called while the caller still
  // holds a use.
  virtual void OnUnregistered() {}

  nt_channel_info m_info;
  // Changed only under the media engine's lock.
  int m_use_count;
};

}  // namespace cricket

#endif  // SESSION_ZEL_BASE_CHANNEL_H_
