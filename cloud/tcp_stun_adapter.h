// The public address under which one local adapter is seen, learnt by a
// STUN binding request (RFC 3489 form) sent over a TCP connection to a
// STUN server, or over UDP through a packet test client. Server mode only:
// the port mapping and the NAT-level probe of the gateway discovery use it.
//
// Every request carries a fresh random transaction id; only a binding
// response (0x0101) with that id and a MAPPED-ADDRESS, from the server
// asked, is taken. Each probe is bounded by the CLOUD_TCP_STUN_TIMEOUT_MS
// setting (connection and whole answer), and by the owner's cancel flag,
// which the probe looks at at least every 100 ms.
//
// Threads: a probe blocks its calling thread (a binder's or the gateway
// discovery's) and touches only its own socket. The process-wide server
// list is guarded by a lock of its own: the call client extends it at every
// login (login thread) while the probes read copies of it.
#ifndef CLOUD_TCP_STUN_ADAPTER_H_
#define CLOUD_TCP_STUN_ADAPTER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "talk/base/socket_address.h"

namespace cricket {
class StunMessage;
}
namespace talk_base {
class TestClient;
}

namespace buzz {

class TCPStunAdapter {
 public:
  // local_address: dotted IPv4 text of the adapter to probe from; empty:
  // the host's first network. cancel (not owned, may be null): a probe
  // gives up once it reads true.
  explicit TCPStunAdapter(const std::string& local_address = std::string(),
                          const std::atomic<bool>* cancel = nullptr);

  // One binding over a new TCP connection to server. True with the public
  // address and port (host byte order).
  bool TryTCPStunOnce(const talk_base::SocketAddress& server, uint32_t* address,
                      uint32_t* port);
  // TryTCPStunOnce with the first n servers of the list, in list order,
  // until one answers; false when none does or the list is empty.
  bool TryTCPStun(int n, uint32_t* address, uint32_t* port);

  // A new binding request (owned by the caller) with a random transaction
  // id and no attribute.
  static cricket::StunMessage* MakeBindingRequest();

  // A binding over UDP through client, with up to five requests (one
  // transaction id, sent again after each silent wait). The answer (owned
  // by the caller), or null when the server gave none that fits or a send
  // failed.
  static cricket::StunMessage* TryUdpStun(talk_base::TestClient* client,
                                          const talk_base::SocketAddress& server);

  // True when data is one binding response to the request with id that
  // carries an IPv4 MAPPED-ADDRESS; *address and *port (host byte order)
  // then hold it. Otherwise *why says what was wrong.
  static bool ReadBindingAnswer(const char* data, size_t size, const std::string& id,
                                uint32_t* address, uint16_t* port, std::string* why);

  // The process-wide TCP-STUN server list: every login adds the maker's
  // two servers and shuffles the whole list (the C library's generator,
  // seeded with the time). A server (its name or address, and its port)
  // has one entry: one added again replaces its entry, unless its name did
  // not resolve this time, when the entry keeps the address it had.
  static void AddStunServers(const std::vector<talk_base::SocketAddress>& servers);
  static std::vector<talk_base::SocketAddress> StunList();
  // Replaces the list; for tests, which point it at their own servers.
  static void SetStunListForTesting(const std::vector<talk_base::SocketAddress>& servers);

 private:
  std::string m_local_address;
  const std::atomic<bool>* m_cancel;
};

}  // namespace buzz

#endif  // CLOUD_TCP_STUN_ADAPTER_H_
