// The channel object the session creates for each channel name and hands
// to its media and data channels. It exists before the session knows its
// transport; once the transport has made the channel of the same name, the
// session attaches it, and from then on the proxy forwards every call to
// it and raises its signals as its own.
//
// Threads: the session creates, attaches and deletes the proxy on the
// signalling thread (the sound and video channels on the worker thread);
// the implementation's signals, and so the proxy's, are raised on the
// transport's worker thread. The proxy connects to and disconnects from
// them on that thread too (a synchronous message from elsewhere), so a
// hand-over never meets an emission half-way. SendPacket and GetError may
// be called from any thread: they read the attached implementation through
// an atomic pointer, and the implementation serialises its senders. Before
// an implementation is attached a send fails with ENOTCONN (107).
//
// Ownership: the transport owns the implementation; deleting an attached
// proxy asks the transport to destroy it (a synchronous send to the
// worker).
#ifndef P2P_TRANSPORT_CHANNEL_PROXY_H_
#define P2P_TRANSPORT_CHANNEL_PROXY_H_

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "p2p/transport_channel.h"

namespace cricket {

class TransportChannelImpl;

class TransportChannelProxy : public TransportChannel {
 public:
  TransportChannelProxy(const std::string& name,
                        const std::string& session_type);
  ~TransportChannelProxy() override;

  TransportChannelImpl* impl() { return impl_; }
  // Attaches the transport's channel, forwards its signals and replays the
  // options set so far, in the order they were set.
  void SetImplementation(TransportChannelImpl* impl);
  // Stops forwarding the implementation's signals; once it returns, the
  // worker raises none of the proxy's signals any more, while sends still
  // reach the implementation. The session calls it before it announces the
  // proxy's destruction, so the listeners may let go at once.
  void DisconnectImplementation();

  int SendPacket(const char* data, size_t len) override;
  // Without an implementation the option is kept for it and 0 returned.
  int SetOption(talk_base::Socket::Option opt, int value) override;
  int GetError() override;

 private:
  typedef std::pair<talk_base::Socket::Option, int> OptionPair;

  void OnReadableState(TransportChannel* channel);
  void OnWritableState(TransportChannel* channel);
  void OnReadPacket(TransportChannel* channel, const char* data, size_t len);
  void OnRouteChange(TransportChannel* channel,
                     const talk_base::SocketAddress& remote_address);
  void OnBestConnnectChanged(std::string text);

  std::atomic<TransportChannelImpl*> impl_;
  std::vector<OptionPair> pending_options_;
  // The error of a send made before anything was attached.
  std::atomic<int> error_;
};

}  // namespace cricket

#endif  // P2P_TRANSPORT_CHANNEL_PROXY_H_
