/*
 * Four StreamPool implementations that hand out streams connected to a remote address and take
 * them back. NewSocketPool opens a fresh socket for each request and keeps returned streams until
 * it is destroyed. ReuseSocketPool keeps one stream and reconnects it only when the remote
 * changes. StreamCache and LoggingPoolAdapter wrap another pool: the cache keeps returned open
 * streams for reuse by address, and the adapter wraps each stream in a LoggingAdapter and recycles
 * those wrappers.
 */
#include "talk/base/socket_pool.h"

#include <errno.h>

#include "talk/base/async_socket.h"
#include "talk/base/logging_adapter.h"
#include "talk/base/socket_factory.h"
#include "talk/base/socket_stream.h"

namespace talk_base {

namespace {
// The factory's SOCK_STREAM value.
const int kStreamSocket = 1;
}  // namespace

NewSocketPool::NewSocketPool(SocketFactory* factory) : factory_(factory) {}

NewSocketPool::~NewSocketPool() {
  // Returned streams are freed only here; they are never handed out again.
  for (StreamInterface* stream : used_)
    delete stream;
}

StreamInterface* NewSocketPool::RequestConnectedStream(
    const SocketAddress& remote, int* err) {
  AsyncSocket* socket = factory_->CreateAsyncSocket(kStreamSocket);
  if (!socket) {
    // -1 marks a factory failure, apart from any errno value.
    if (err)
      *err = -1;
    return nullptr;
  }
  // A connect still under way counts as success, so the stream may not be connected yet when it is
  // returned.
  if (socket->Connect(remote) != 0 && !IsBlockingError(socket->GetError())) {
    if (err)
      *err = socket->GetError();
    delete socket;
    return nullptr;
  }
  if (err)
    *err = 0;
  return new SocketStream(socket);
}

void NewSocketPool::ReturnConnectedStream(StreamInterface* stream) {
  used_.push_back(stream);
}

// ---------------------------------------------------------------------------

ReuseSocketPool::ReuseSocketPool(SocketFactory* factory, AsyncSocket* socket)
    : factory_(factory), stream_(nullptr) {
  if (socket)
    stream_ = new SocketStream(socket);
}

ReuseSocketPool::~ReuseSocketPool() { delete stream_; }

void ReuseSocketPool::AttachSocket(AsyncSocket* socket) {
  delete stream_;
  // The previous stream is deleted even when no new socket is given.
  stream_ = socket ? new SocketStream(socket) : nullptr;
}

StreamInterface* ReuseSocketPool::RequestConnectedStream(
    const SocketAddress& remote, int* err) {
  if (!stream_) {
    LOG(LS_INFO) << "ReuseSocketPool - Creating new socket";
    AsyncSocket* socket = factory_->CreateAsyncSocket(kStreamSocket);
    if (!socket) {
      if (err)
        *err = -1;
      return nullptr;
    }
    stream_ = new SocketStream(socket);
  }
  // Address equality compares IP and port, so the same IP reached under another name is still
  // reused.
  if (stream_->GetState() == SS_OPEN &&
      stream_->GetSocket()->GetRemoteAddress() == remote) {
    LOG(LS_INFO) << "ReuseSocketPool - Reusing connection to: "
                 << remote.ToString();
  } else {
    // The single socket is closed and reconnected, so a caller still holding the stream sees it
    // switch remotes.
    stream_->Close();
    if (stream_->GetSocket()->Connect(remote) != 0 &&
        !IsBlockingError(stream_->GetSocket()->GetError())) {
      if (err)
        *err = stream_->GetSocket()->GetError();
      // On failure stream_ stays in place, closed, for the next request.
      return nullptr;
    }
    LOG(LS_INFO) << "ReuseSocketPool - Opening connection to: "
                 << remote.ToString();
  }
  if (err)
    *err = 0;
  // Every caller gets the same pointer, and the pool keeps ownership.
  return stream_;
}

void ReuseSocketPool::ReturnConnectedStream(StreamInterface* stream) {
  // The stream stays for the next request.
}

// ---------------------------------------------------------------------------

StreamCache::StreamCache(StreamPool* pool) : pool_(pool) {}

StreamCache::~StreamCache() {
  // Streams are deleted here rather than returned to the wrapped pool.
  for (ConnectedStream& entry : active_)
    delete entry.second;
  for (ConnectedStream& entry : cached_)
    delete entry.second;
}

StreamInterface* StreamCache::RequestConnectedStream(
    const SocketAddress& remote, int* err) {
  LOG_F(LS_VERBOSE) << "(" << remote.ToString() << ")";
  for (ConnectedList::iterator it = cached_.begin(); it != cached_.end();
       ++it) {
    if (remote == it->first) {
      // Active streams are not watched; only cached ones are sent back to the pool when they
      // close.
      it->second->SignalEvent.disconnect(this);
      // Copied into active_ before the erase, which invalidates it.
      active_.push_front(*it);
      StreamInterface* stream = it->second;
      cached_.erase(it);
      if (err)
        *err = 0;
      LOG_F(LS_VERBOSE) << "Providing cached stream";
      return stream;
    }
  }
  // A failure from the wrapped pool passes its err through unchanged.
  if (StreamInterface* stream = pool_->RequestConnectedStream(remote, err)) {
    active_.push_front(ConnectedStream(remote, stream));
    LOG_F(LS_VERBOSE) << "Providing new stream";
    return stream;
  }
  return nullptr;
}

void StreamCache::ReturnConnectedStream(StreamInterface* stream) {
  // A stream that is not found in active_ is ignored.
  for (ConnectedList::iterator it = active_.begin(); it != active_.end();
       ++it) {
    if (stream != it->second)
      continue;
    LOG_F(LS_VERBOSE) << "(" << it->first.ToString() << ")";
    // A closed stream goes back to the wrapped pool instead of into the cache.
    if (stream->GetState() == SS_CLOSED) {
      LOG_F(LS_VERBOSE) << "Returning closed stream";
      pool_->ReturnConnectedStream(it->second);
    } else {
      // A cached stream is watched so that its close sends it back.
      stream->SignalEvent.connect(this, &StreamCache::OnStreamEvent);
      LOG_F(LS_VERBOSE) << "Caching stream";
      cached_.push_front(*it);
    }
    active_.erase(it);
    return;
  }
}

void StreamCache::OnStreamEvent(StreamInterface* stream, int events, int err) {
  // Only a close matters; other events of a cached stream are logged and dropped.
  if ((events & SE_CLOSE) == 0) {
    LOG_F(LS_WARNING) << "(" << events << ", " << err
                      << ") received non-close event";
    return;
  }
  for (ConnectedList::iterator it = cached_.begin(); it != cached_.end();
       ++it) {
    if (stream == it->second) {
      LOG_F(LS_VERBOSE) << "(" << it->first.ToString() << ")";
      stream->SignalEvent.disconnect(this);
      LOG_F(LS_VERBOSE) << "Returning closed stream";
      pool_->ReturnConnectedStream(it->second);
      cached_.erase(it);
      return;
    }
  }
}

// ---------------------------------------------------------------------------

LoggingPoolAdapter::LoggingPoolAdapter(StreamPool* pool, LoggingSeverity level,
                                       const std::string& label,
                                       bool binary_mode)
    : pool_(pool), level_(level), label_(label), binary_mode_(binary_mode) {}

LoggingPoolAdapter::~LoggingPoolAdapter() {
  // Only the wrappers in the bin are deleted here.
  for (LoggingAdapter* adapter : recycle_bin_)
    delete adapter;
}

StreamInterface* LoggingPoolAdapter::RequestConnectedStream(
    const SocketAddress& remote, int* err) {
  StreamInterface* stream = pool_->RequestConnectedStream(remote, err);
  if (!stream)
    return nullptr;
  // An idle wrapper from the bin is reused before a new one is made.
  if (recycle_bin_.empty())
    return new LoggingAdapter(stream, level_, label_, binary_mode_);
  LoggingAdapter* logging = recycle_bin_.front();
  recycle_bin_.pop_front();
  logging->Attach(stream);
  return logging;
}

void LoggingPoolAdapter::ReturnConnectedStream(StreamInterface* stream) {
  // The cast holds only for streams that this adapter handed out.
  LoggingAdapter* logging = static_cast<LoggingAdapter*>(stream);
  // Detach yields the inner stream for the wrapped pool, and the wrapper waits in recycle_bin_ for
  // the next request.
  pool_->ReturnConnectedStream(logging->Detach());
  recycle_bin_.push_back(logging);
}

}  // namespace talk_base
