// The statistics record inside every channel of a cloud call, copied out
// whole by the cloud module's C interface.
//
// The pseudo-TCP stream of a data channel writes six of the counters (its
// segments sent, datagrams received, time-out retransmissions, payload bytes
// sent, bytes received and the average round-trip time of the last second);
// the RTP sound channel writes its own. The pseudo-TCP channels replace the
// text whenever the transport's best connection changes. The writers take no
// lock: a reader on another thread may see a counter or the text while it
// changes.
#ifndef SESSION_NT_CHANNEL_INFO_H_
#define SESSION_NT_CHANNEL_INFO_H_

#include <cstdint>

struct nt_channel_info {
  uint32_t counters[7];
  char connection[128];  // best connection, always terminated
};

#endif  // SESSION_NT_CHANNEL_INFO_H_
