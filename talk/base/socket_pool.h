// Stream pools: the HTTP client borrows a connected (or connecting) stream
// to a server address and hands it back when the exchange is over.
//
// ReuseSocketPool keeps one socket stream and reconnects it on demand;
// NewSocketPool makes a new one per request; StreamCache keeps returned
// open streams per address in front of another pool; LoggingPoolAdapter
// wraps every stream it hands out in a LoggingAdapter.
//
// All of them belong to the thread whose socket server made their sockets.
#ifndef TALK_BASE_SOCKET_POOL_H_
#define TALK_BASE_SOCKET_POOL_H_

#include <deque>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "talk/base/logging.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"

namespace talk_base {

class AsyncSocket;
class LoggingAdapter;
class SocketFactory;
class SocketStream;
class StreamInterface;

class StreamPool {
 public:
  virtual ~StreamPool() {}

  // A stream connected or connecting to remote (wait for SE_OPEN while it
  // is SS_OPENING), or null with the reason in *err. The caller hands it
  // back through ReturnConnectedStream and never deletes it.
  virtual StreamInterface* RequestConnectedStream(const SocketAddress& remote,
                                                  int* err) = 0;
  virtual void ReturnConnectedStream(StreamInterface* stream) = 0;
};

class NewSocketPool : public StreamPool {
 public:
  explicit NewSocketPool(SocketFactory* factory);
  ~NewSocketPool() override;

  StreamInterface* RequestConnectedStream(const SocketAddress& remote,
                                          int* err) override;
  void ReturnConnectedStream(StreamInterface* stream) override;

 private:
  SocketFactory* factory_;
  std::vector<StreamInterface*> used_;
};

class ReuseSocketPool : public StreamPool {
 public:
  // Wraps socket (when given) at once; the pool owns it.
  explicit ReuseSocketPool(SocketFactory* factory, AsyncSocket* socket = nullptr);
  ~ReuseSocketPool() override;

  StreamInterface* RequestConnectedStream(const SocketAddress& remote,
                                          int* err) override;
  void ReturnConnectedStream(StreamInterface* stream) override;

  void AttachSocket(AsyncSocket* socket);

 private:
  SocketFactory* factory_;
  SocketStream* stream_;
};

class StreamCache : public StreamPool, public sigslot::has_slots {
 public:
  explicit StreamCache(StreamPool* pool);
  ~StreamCache() override;

  StreamInterface* RequestConnectedStream(const SocketAddress& remote,
                                          int* err) override;
  void ReturnConnectedStream(StreamInterface* stream) override;

 private:
  typedef std::pair<SocketAddress, StreamInterface*> ConnectedStream;
  typedef std::list<ConnectedStream> ConnectedList;

  void OnStreamEvent(StreamInterface* stream, int events, int err);

  StreamPool* pool_;
  ConnectedList active_;
  ConnectedList cached_;
};

class LoggingPoolAdapter : public StreamPool {
 public:
  LoggingPoolAdapter(StreamPool* pool, LoggingSeverity level,
                     const std::string& label, bool binary_mode);
  ~LoggingPoolAdapter() override;

  StreamInterface* RequestConnectedStream(const SocketAddress& remote,
                                          int* err) override;
  // stream must be an adapter this pool handed out.
  void ReturnConnectedStream(StreamInterface* stream) override;

 private:
  StreamPool* pool_;
  LoggingSeverity level_;
  std::string label_;
  bool binary_mode_;
  std::deque<LoggingAdapter*> recycle_bin_;
};

}  // namespace talk_base

#endif  // TALK_BASE_SOCKET_POOL_H_
