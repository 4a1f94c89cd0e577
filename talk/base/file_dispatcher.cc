/*
 * Puts a caller's descriptor into the socket server's loop and turns the events the loop reports
 * into the AsyncFile signals. The caller picks the events through SetReadable and SetWritable,
 * which flip bits of flags_, and GetRequestedEvents hands those bits to the loop.
 */
#include "talk/base/file_dispatcher.h"

#include <fcntl.h>

#include "talk/base/physical_socket_server.h"

namespace talk_base {

FileDispatcher::FileDispatcher(int fd, PhysicalSocketServer* ss)
    : ss_(ss), fd_(fd), flags_(DE_READ) {
  int flags = fcntl(fd_, F_GETFL, 0);
  // When F_GETFL fails, the descriptor is left as it was.
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  ss_->Add(this);
}

FileDispatcher::~FileDispatcher() { ss_->Remove(this); }

void FileDispatcher::OnEvent(uint32_t ff, int err) {
  if (ff & DE_READ) SignalReadEvent(this);
  if (ff & DE_WRITE) SignalWriteEvent(this);
  if (ff & DE_CLOSE) SignalCloseEvent(this, err);
}

bool FileDispatcher::IsReadable() { return (flags_ & DE_READ) != 0; }

void FileDispatcher::SetReadable(bool value) {
  // Other bits are kept: flags_ of 3 (read and write) with false becomes 2.
  flags_ = value ? (flags_ | DE_READ) : (flags_ & ~DE_READ);
}

bool FileDispatcher::IsWritable() { return (flags_ & DE_WRITE) != 0; }

void FileDispatcher::SetWritable(bool value) {
  flags_ = value ? (flags_ | DE_WRITE) : (flags_ & ~DE_WRITE);
}

}  // namespace talk_base
