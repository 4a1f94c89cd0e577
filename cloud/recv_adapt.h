// The cloud module's plain receive adapter: every block a channel hands it
// goes to an application callback as it came, with the adapter's user
// pointer (the call handle) and channel type. Registered through
// nt_set_recv_callback for channel types 0, 2, 3 and 4; the viewer reads
// its channels with nt_read instead and registers none.
//
// Threads: Invoke runs on the thread that delivers the channel's data (the
// data channel's sender/receiver thread, the sound channel's reader). The
// adapter belongs to the call client that made it and outlives its
// channels.
#ifndef CLOUD_RECV_ADAPT_H_
#define CLOUD_RECV_ADAPT_H_

#include "session/zel_callback_adapt.h"

// callback(user, channel type, data, length); data is valid during the
// call only.
typedef void (*nt_recv_cb)(void* user, int type, const void* data, int length);

class RecvAdapt : public cricket::ZEL_CallBackAdapt {
 public:
  RecvAdapt(void* user, int type, nt_recv_cb callback)
      : user(user), type(type), callback(callback) {}

  void Invoke() override;

  void* user;
  int type;
  nt_recv_cb callback;
};

#endif  // CLOUD_RECV_ADAPT_H_
