// The transport of the P2P transport namespace: it makes a P2P transport
// channel for each channel name of its session and carries their
// candidates as candidate elements, batched into one transport element per
// session message; received candidates are checked and passed on to their
// channels.
//
// Threads as for every transport (see transport.h): the offer, answer,
// message and error operations run on the signalling thread; channels are
// made and deleted on the worker thread, where the channels also write
// their candidates. Ownership: the transport owns its channels and deletes
// them all (on the worker, waiting for it) before it goes.
#ifndef P2P_P2P_TRANSPORT_H_
#define P2P_P2P_TRANSPORT_H_

#include <string>
#include <vector>

#include "p2p/candidate.h"
#include "p2p/transport.h"

namespace cricket {

class PortAllocator;

class P2PTransport : public Transport {
 public:
  // The session manager's threads and port allocator; the allocator must
  // outlive the transport.
  P2PTransport(talk_base::Thread* signaling_thread,
               talk_base::Thread* worker_thread, PortAllocator* allocator);
  // The same from the session manager itself (its signaling_thread(),
  // worker_thread() and port_allocator()), without this layer knowing the
  // session layer's class.
  template <class Manager>
  explicit P2PTransport(Manager* manager)
      : P2PTransport(manager->signaling_thread(), manager->worker_thread(),
                     manager->port_allocator()) {}
  ~P2PTransport() override;

  PortAllocator* port_allocator() { return allocator_; }

  // An empty transport element with its xmlns attribute.
  buzz::XmlElement* CreateTransportOffer() override;
  buzz::XmlElement* CreateTransportAnswer() override;
  // Every offer is taken; an answer only without any child.
  bool OnTransportOffer(const buzz::XmlElement* elem) override;
  bool OnTransportAnswer(const buzz::XmlElement* elem) override;
  // Checks each candidate child and forwards a copy to its channel; false
  // at the first refused one (earlier ones stay forwarded).
  bool OnTransportMessage(const buzz::XmlElement* msg,
                          const buzz::XmlElement* stanza) override;
  // Raises SignalChannelGone for an unknown-channel error about a channel
  // this side holds; always true.
  bool OnTransportError(const buzz::XmlElement* msg,
                        const buzz::XmlElement* elem) override;

  // The candidate element of a local candidate; the caller owns it.
  buzz::XmlElement* WriteCandidate(const Candidate& candidate) const;
  // Checks a received candidate element and fills candidate; false after
  // the error signal when it is refused. With a null stanza (the channel's
  // own reading of an element that passed already) nothing is signalled.
  bool ParseCandidate(const buzz::XmlElement* stanza,
                      const buzz::XmlElement* elem, Candidate* candidate);

 protected:
  TransportChannelImpl* CreateTransportChannel(
      const std::string& name, const std::string& session_type) override;
  void DestroyTransportChannel(TransportChannelImpl* channel) override;
  void OnTransportChannelMessages(
      const std::vector<buzz::XmlElement*>& msgs) override;

 private:
  PortAllocator* allocator_;
};

}  // namespace cricket

#endif  // P2P_P2P_TRANSPORT_H_
