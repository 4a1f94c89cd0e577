// A transport channel as its transport sees it: the operations that drive
// candidate gathering and connectivity checks.
//
// The transport calls every operation here on its worker thread and
// connects to SignalReadableState, SignalWritableState,
// SignalRequestSignaling and SignalChannelMessage; the session's proxy
// connects to the other signals.
#ifndef P2P_TRANSPORT_CHANNEL_IMPL_H_
#define P2P_TRANSPORT_CHANNEL_IMPL_H_

#include <string>

#include "p2p/transport_channel.h"
#include "talk/base/sigslot.h"

namespace buzz {
class XmlElement;
}  // namespace buzz

namespace cricket {

class Transport;

class TransportChannelImpl : public TransportChannel {
 public:
  TransportChannelImpl(const std::string& name,
                       const std::string& session_type)
      : TransportChannel(name, session_type) {}

  // The transport that created the channel.
  virtual Transport* GetTransport() = 0;
  // Starts gathering candidates and checking connectivity.
  virtual void Connect() = 0;
  // Drops every candidate, connection and allocator state and starts over.
  virtual void Reset() = 0;
  // The signalling asked for through SignalRequestSignaling can now flow.
  virtual void OnSignalingReady() = 0;
  // One candidate element the peer sent for this channel; the caller keeps
  // the element.
  virtual void OnChannelMessage(buzz::XmlElement* msg) = 0;

  // The channel wants to gather again and asks for signalling first; the
  // answer comes back as OnSignalingReady.
  sigslot::signal0<> SignalRequestSignaling;
  // An element (one local candidate) for the transport to send to the peer;
  // the receiver takes ownership of it.
  sigslot::signal2<TransportChannelImpl*, buzz::XmlElement*>
      SignalChannelMessage;
};

}  // namespace cricket

#endif  // P2P_TRANSPORT_CHANNEL_IMPL_H_
