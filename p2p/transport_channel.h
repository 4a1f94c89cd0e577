// A named, packet-oriented path between the two ends of a session: what the
// session side sees of a channel.
//
// The signals are raised on the transport's worker thread, where the
// implementation lives, and received there. SendPacket may be called from
// other threads; the implementation serialises its senders. The channel's
// owner (the session) raises SignalDestroyed just before it deletes the
// channel; the destructor itself raises nothing. The readable and writable
// flags may be read from any thread.
#ifndef P2P_TRANSPORT_CHANNEL_H_
#define P2P_TRANSPORT_CHANNEL_H_

#include <atomic>
#include <cstddef>
#include <string>

#include "talk/base/sigslot.h"
#include "talk/base/socket.h"
#include "talk/base/socket_address.h"

namespace cricket {

class TransportChannel : public sigslot::has_slots {
 public:
  TransportChannel(const std::string& name, const std::string& session_type);
  ~TransportChannel() override;
  TransportChannel(const TransportChannel&) = delete;
  TransportChannel& operator=(const TransportChannel&) = delete;

  const std::string& name() const { return name_; }
  const std::string& session_type() const { return session_type_; }
  bool readable() const { return readable_; }
  bool writable() const { return writable_; }

  // Bytes sent, or a negative value with the reason in GetError.
  virtual int SendPacket(const char* data, size_t len) = 0;
  // 0, or a negative value on failure.
  virtual int SetOption(talk_base::Socket::Option opt, int value) = 0;
  // The error of the last failed call: 11 (EWOULDBLOCK) while nothing can
  // be sent yet.
  virtual int GetError() = 0;

  // "Channel[" + name + "|" + R or _ + W or _ + "]".
  std::string ToString() const;

  sigslot::signal1<TransportChannel*> SignalReadableState;
  sigslot::signal1<TransportChannel*> SignalWritableState;
  sigslot::signal3<TransportChannel*, const char*, size_t> SignalReadPacket;
  // The remote address of the channel's best connection changed.
  sigslot::signal2<TransportChannel*, const talk_base::SocketAddress&>
      SignalRouteChange;
  sigslot::signal1<TransportChannel*> SignalDestroyed;
  // One line describing the newly chosen writable best connection.
  sigslot::signal1<std::string> SignalBestConnectChanged;

 protected:
  // For the implementing classes: store the flag and, when it changed,
  // raise the matching signal with this channel.
  void set_readable(bool readable);
  void set_writable(bool writable);

 private:
  std::string name_;
  std::string session_type_;
  // Atomic: the worker changes them while the session's thread may read
  // them.
  std::atomic<bool> readable_;
  std::atomic<bool> writable_;
};

}  // namespace cricket

#endif  // P2P_TRANSPORT_CHANNEL_H_
