// Two ends of a call in one process: each a P2P transport with a basic
// allocator over given networks and one channel behind a proxy, as a
// session holds it. Candidates travel between the two as printed XML that
// the other end parses again, and each end answers its transport's
// requests for signalling at once, as the session manager does.
//
// Threads: the ends' signalling thread runs every call here except
// OnReadPacket and OnBest, which the worker raises; what those record is
// read under the end's lock. Used by the tests and the connect benchmark.
#ifndef TESTS_P2P_TRANSPORT_PAIR_H_
#define TESTS_P2P_TRANSPORT_PAIR_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/basic_port_allocator.h"
#include "p2p/p2p_transport.h"
#include "p2p/p2p_transport_channel.h"
#include "p2p/transport_channel_proxy.h"
#include "talk/base/network.h"
#include "talk/base/sigslot.h"
#include "talk/base/thread.h"
#include "tests/p2p/allocator_test_util.h"
#include "xmpp/xml_element.h"

namespace p2p_test {

class Endpoint : public sigslot::has_slots {
 public:
  // One network per address, named eth0, eth1 ...
  Endpoint(talk_base::Thread* signaling, talk_base::Thread* worker,
           const std::vector<uint32_t>& ips)
      : allocator_(&networks_),
        transport_(new cricket::P2PTransport(signaling, worker, &allocator_)),
        stanza_(buzz::QName(true, "jabber:client", "iq")) {
    for (size_t i = 0; i < ips.size(); ++i)
      networks_.Add("eth" + std::to_string(i), ips[i]);
    transport_->SignalRequestSignaling.connect(this,
                                               &Endpoint::OnRequestSignaling);
    transport_->SignalTransportMessage.connect(this, &Endpoint::OnMessages);
    transport_->SignalTransportError.connect(this, &Endpoint::OnError);
  }
  ~Endpoint() override {
    proxy_.reset();
    transport_.reset();
  }

  void set_peer(Endpoint* peer) { peer_ = peer; }
  cricket::BasicPortAllocator& allocator() { return allocator_; }
  cricket::P2PTransport* transport() { return transport_.get(); }
  cricket::TransportChannelProxy* proxy() { return proxy_.get(); }
  // The implementation behind the proxy (worker thread only, apart from
  // its SendPacket).
  cricket::P2PTransportChannel* channel() {
    return static_cast<cricket::P2PTransportChannel*>(proxy_->impl());
  }

  // Makes the channel, attaches it to a proxy and connects.
  void Connect(const std::string& name = "rtp") {
    proxy_.reset(new cricket::TransportChannelProxy(name, "test"));
    proxy_->SignalReadPacket.connect(this, &Endpoint::OnReadPacket);
    proxy_->SignalBestConnectChanged.connect(this, &Endpoint::OnBest);
    proxy_->SetImplementation(transport_->CreateChannel(name, "test"));
    transport_->ConnectChannels();
  }

  // The peer's transport element, as received.
  void Deliver(const std::string& text) {
    std::unique_ptr<buzz::XmlElement> elem(buzz::XmlElement::FromString(text));
    if (!elem || !transport_->OnTransportMessage(elem.get(), &stanza_))
      ++refused_;
  }

  std::vector<std::string> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  size_t packet_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
  }
  // Bytes of every packet received.
  uint64_t byte_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t bytes = 0;
    for (const std::string& packet : packets_) bytes += packet.size();
    return bytes;
  }
  std::vector<std::string> best() {
    std::lock_guard<std::mutex> lock(mutex_);
    return best_;
  }
  int refused() const { return refused_; }
  int errors() const { return errors_; }
  // Transport elements sent to the peer.
  int messages_sent() const { return messages_sent_; }

 private:
  void OnRequestSignaling(cricket::Transport* t) { t->OnSignalingReady(); }
  void OnMessages(cricket::Transport*,
                  const std::vector<buzz::XmlElement*>& elems) {
    for (buzz::XmlElement* elem : elems) {
      std::string text = elem->ToString();
      delete elem;
      ++messages_sent_;
      if (peer_) peer_->Deliver(text);
    }
  }
  void OnError(cricket::Transport*, const buzz::XmlElement*,
               const buzz::QName&, const std::string&, const std::string&,
               const buzz::XmlElement*) {
    ++errors_;
  }
  void OnReadPacket(cricket::TransportChannel*, const char* data, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(std::string(data, len));
  }
  void OnBest(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    best_.push_back(text);
  }

  FakeNetworkManager networks_;
  cricket::BasicPortAllocator allocator_;
  std::unique_ptr<cricket::P2PTransport> transport_;
  std::unique_ptr<cricket::TransportChannelProxy> proxy_;
  buzz::XmlElement stanza_;
  Endpoint* peer_ = nullptr;
  int refused_ = 0;
  int errors_ = 0;
  int messages_sent_ = 0;
  std::mutex mutex_;
  std::vector<std::string> packets_;
  std::vector<std::string> best_;
};

}  // namespace p2p_test

#endif  // TESTS_P2P_TRANSPORT_PAIR_H_
