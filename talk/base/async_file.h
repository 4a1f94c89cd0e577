// An asynchronous file descriptor watched by a socket server's loop.
#ifndef TALK_BASE_ASYNC_FILE_H_
#define TALK_BASE_ASYNC_FILE_H_

#include "talk/base/sigslot.h"

namespace talk_base {

class AsyncFile {
 public:
  virtual ~AsyncFile() {}
  virtual bool IsReadable() = 0;
  virtual void SetReadable(bool value) = 0;
  virtual bool IsWritable() = 0;
  virtual void SetWritable(bool value) = 0;

  sigslot::signal1<AsyncFile*> SignalReadEvent;
  sigslot::signal1<AsyncFile*> SignalWriteEvent;
  sigslot::signal2<AsyncFile*, int> SignalCloseEvent;
};

}  // namespace talk_base

#endif  // TALK_BASE_ASYNC_FILE_H_
