// The port of candidate type "stun": a UDP socket of its own whose public
// (NAT-mapped) address it learns from a STUN server with binding requests
// and offers as the candidate. It keeps asking the server (keep-alive) for
// as long as it lives, which also keeps the NAT mapping open.
//
// Only answers from the server's address with the transaction id of a
// pending request count as answers; everything else takes the UDP port's
// path (peers' checks, unknown addresses). A keep-alive answer with the
// address already offered adds nothing; a new address becomes a new
// candidate. A port whose socket could not be bound asks nothing and
// offers nothing. Threads and ownership as for every port (see port.h).
#ifndef P2P_STUN_PORT_H_
#define P2P_STUN_PORT_H_

#include <cstddef>

#include "p2p/stun_request.h"
#include "p2p/udp_port.h"

namespace cricket {

class StunPort : public UDPPort {
 public:
  StunPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
           talk_base::Network* network,
           const talk_base::SocketAddress& local_addr,
           const talk_base::SocketAddress& server_addr);
  ~StunPort() override;

  const talk_base::SocketAddress& server_addr() const { return server_addr_; }

  // Sends the first binding request; keep-alive requests follow.
  void PrepareAddress() override;

  // The outcome of a binding request (StunPortBindingRequest).
  void OnBindingResponse(const talk_base::SocketAddress& mapped);
  // A binding request to ask again after delay_ms.
  void SendKeepAlive(int delay_ms);

 protected:
  void OnReadPacketSlot(const char* data, size_t size,
                        const talk_base::SocketAddress& remote_addr,
                        talk_base::AsyncPacketSocket* socket) override;

 private:
  void OnSendPacket(const void* data, size_t size, StunRequest* request);

  talk_base::SocketAddress server_addr_;
  StunRequestManager requests_;
};

}  // namespace cricket

#endif  // P2P_STUN_PORT_H_
