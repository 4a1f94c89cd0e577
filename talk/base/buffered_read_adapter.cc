/*
 * Wraps an async socket so that, while buffering is on, incoming bytes collect in a fixed array
 * for the subclass's ProcessInput and the user's Send and Recv report would-block. With buffering
 * off, Recv first drains what ProcessInput left in the array and then reads from the socket. A
 * subclass switches modes with BufferInput and writes its own bytes through DirectSend.
 */
#include "talk/base/buffered_read_adapter.h"

#include <errno.h>
#include <string.h>

#include "talk/base/logging.h"

namespace talk_base {

namespace {
const int kWouldBlock = EWOULDBLOCK;
}

BufferedReadAdapter::BufferedReadAdapter(AsyncSocket* socket,
                                         size_t buffer_size)
    : AsyncSocketAdapter(socket),
      buffer_(new char[buffer_size]),
      buffer_size_(buffer_size),
      data_len_(0),
      buffering_(false) {}

BufferedReadAdapter::~BufferedReadAdapter() { delete[] buffer_; }

int BufferedReadAdapter::Send(const void* pv, size_t cb) {
  if (buffering_) {
    // The handshake owns the connection until it is done.
    socket_->SetError(kWouldBlock);
    return -1;
  }
  return AsyncSocketAdapter::Send(pv, cb);
}

int BufferedReadAdapter::Recv(void* pv, size_t cb) {
  if (buffering_) {
    socket_->SetError(kWouldBlock);
    return -1;
  }

  size_t read = 0;
  if (data_len_) {
    // Takes as much of the leftover as fits: with 10 bytes held and cb 16, all 10 are copied and
    // the socket is asked for 6 more into pv + 10.
    read = (cb < data_len_) ? cb : data_len_;
    memcpy(pv, buffer_, read);
    data_len_ -= read;
    if (data_len_ > 0)
      memmove(buffer_, buffer_ + read, data_len_);
    pv = static_cast<char*>(pv) + read;
    cb -= read;
  }

  int res = AsyncSocketAdapter::Recv(pv, cb);
  // When leftover bytes were handed out, a failed socket read still returns them, so they are not
  // hidden behind a would-block error.
  if (res < 0)
    return read ? static_cast<int>(read) : res;
  return res + static_cast<int>(read);
}

void BufferedReadAdapter::BufferInput(bool on) { buffering_ = on; }

void BufferedReadAdapter::OnReadEvent(AsyncSocket* socket) {
  if (!buffering_) {
    AsyncSocketAdapter::OnReadEvent(socket);
    return;
  }

  // A full array is emptied so the read below has room; the bytes it held are dropped.
  if (data_len_ >= buffer_size_) {
    LOG(LS_INFO) << "Input buffer overflow";
    data_len_ = 0;
  }

  int len = socket_->Recv(buffer_ + data_len_, buffer_size_ - data_len_);
  if (len < 0) {
    // The socket beneath reports the error itself.
    int err = errno;
    LOG(LS_INFO) << "Recv: " << err << " " << strerror(err);
    return;
  }

  data_len_ += len;
  // ProcessInput sees everything gathered so far; whatever it leaves stays at the front for the
  // next event or for Recv.
  ProcessInput(buffer_, &data_len_);
}

}  // namespace talk_base
