#include "talk/base/async_tcp_socket.h"

#include <errno.h>
#include <string.h>

#include "talk/base/logging.h"

namespace talk_base {

namespace {

const size_t kBufSize = AsyncTCPSocket::kMaxPacketSize + 3;
const size_t kHeaderSize = 2;

}  // namespace

AsyncTCPSocket::AsyncTCPSocket(AsyncSocket* socket)
    : AsyncPacketSocket(socket),
      inbuf_(new char[kBufSize]),
      outbuf_(new char[kBufSize]),
      insize_(kBufSize),
      inpos_(0),
      outsize_(kBufSize),
      outpos_(0),
      close_reported_(false) {
  socket_->SignalConnectEvent.connect(this, &AsyncTCPSocket::OnConnectEvent);
  socket_->SignalReadEvent.connect(this, &AsyncTCPSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &AsyncTCPSocket::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &AsyncTCPSocket::OnCloseEvent);
}

AsyncTCPSocket::~AsyncTCPSocket() {
  delete[] inbuf_;
  delete[] outbuf_;
}

int AsyncTCPSocket::Send(const void* pv, size_t cb) {
  if (cb > kMaxPacketSize) {
    socket_->SetError(EMSGSIZE);
    return -1;
  }
  if (outpos_) {
    // The earlier packet is still going out; this one is not taken.
    socket_->SetError(EWOULDBLOCK);
    return -1;
  }
  outbuf_[0] = static_cast<char>((cb >> 8) & 0xff);
  outbuf_[1] = static_cast<char>(cb & 0xff);
  if (cb) memcpy(outbuf_ + kHeaderSize, pv, cb);
  outpos_ = cb + kHeaderSize;

  int res = Flush();
  if (res <= 0 && !(res < 0 && IsBlockingError(socket_->GetError()))) {
    // Nothing left and the socket failed: the packet is not sent.
    outpos_ = 0;
    return res < 0 ? res : -1;
  }
  // All of it went out, or the rest goes on the next write event.
  return static_cast<int>(cb);
}

int AsyncTCPSocket::SendTo(const void* pv, size_t cb,
                           const SocketAddress& addr) {
  if (addr == GetRemoteAddress()) return Send(pv, cb);
  socket_->SetError(ENOTCONN);
  return -1;
}

int AsyncTCPSocket::SendRaw(const void* pv, size_t cb) {
  if (outpos_ + cb > outsize_) {
    socket_->SetError(EMSGSIZE);
    return -1;
  }
  memcpy(outbuf_ + outpos_, pv, cb);
  outpos_ += cb;
  return Flush();
}

// A socket that took only part of the bytes is asked again at once: only a
// refusal arms its write event, so bytes left after a partial send would
// otherwise wait for an event that never comes.
int AsyncTCPSocket::Flush() {
  int total = 0;
  while (outpos_ > 0) {
    int res = socket_->Send(outbuf_, outpos_);
    if (res <= 0) return total > 0 ? total : res;
    if (static_cast<size_t>(res) > outpos_) return -1;
    outpos_ -= res;
    if (outpos_ > 0) memmove(outbuf_, outbuf_ + res, outpos_);
    total += res;
  }
  return total;
}

void AsyncTCPSocket::ProcessInput(char* data, size_t* len) {
  SocketAddress remote_addr(GetRemoteAddress());
  while (*len >= kHeaderSize) {
    size_t pkt_len = (static_cast<unsigned char>(data[0]) << 8) |
                     static_cast<unsigned char>(data[1]);
    if (*len < kHeaderSize + pkt_len) return;
    SignalReadPacket(data + kHeaderSize, pkt_len, remote_addr, this);
    *len -= kHeaderSize + pkt_len;
    if (*len == 0) return;
    memmove(data, data + kHeaderSize + pkt_len, *len);
  }
}

void AsyncTCPSocket::ReportClose(int err) {
  if (close_reported_) return;
  close_reported_ = true;
  SignalClose(this, err);
}

void AsyncTCPSocket::OnConnectEvent(AsyncSocket* socket) {
  SignalConnect(this);
}

void AsyncTCPSocket::OnReadEvent(AsyncSocket* socket) {
  int len = socket_->Recv(inbuf_ + inpos_, insize_ - inpos_);
  if (len < 0) {
    int err = socket_->GetError();
    if (IsBlockingError(err)) return;
    LOG(LS_ERROR) << "recvfrom: " << err << " " << strerror(err);
    // The connection is unusable: tell the owner rather than go silent.
    ReportClose(err);
    return;
  }
  // 0: the peer closed in order; the close event follows from the socket.
  if (len == 0) return;

  inpos_ += len;
  ProcessInput(inbuf_, &inpos_);
  if (inpos_ >= insize_) {
    LOG(LS_INFO) << "input buffer overflow";
    inpos_ = 0;
  }
}

void AsyncTCPSocket::OnWriteEvent(AsyncSocket* socket) {
  if (outpos_ == 0) return;
  int res = Flush();
  if (res < 0 && !IsBlockingError(socket_->GetError())) {
    outpos_ = 0;
    return;
  }
  // The queue is out: a sender refused meanwhile may send again.
  if (outpos_ == 0) SignalReadyToSend(this);
}

void AsyncTCPSocket::OnCloseEvent(AsyncSocket* socket, int err) {
  ReportClose(err);
}

}  // namespace talk_base
