// One entry of a peer's local address list, as the address-list stanza
// carries it, and the names of that stanza (an iq whose children are all
// "address" elements of the client namespace).
//
// Byte order of ip: a record read from an answer holds the address in
// network order (the four bytes of the dotted text in memory order); a
// record made for an answer holds host order. A record that was read is
// never written again.
#ifndef CLOUD_UPNP_ADDRESS_INFO_H_
#define CLOUD_UPNP_ADDRESS_INFO_H_

#include <cstdint>
#include <string>

#include "xmpp/qname.h"

namespace buzz {

struct UpnpAddressInfo {
  uint32_t ip = 0;
  uint32_t version = 0;  // "pversion"; 0 in every record made here
  // 0 an address of one of the peer's adapters, 2 an address and ports a
  // gateway maps to it; 1 is recognised when answers are ordered.
  uint16_t type = 0;
  uint16_t port = 0;  // the desktop server's session port (6783 by default)
  uint16_t video_port = 0;
  uint16_t audio_port = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  // Never on the wire.
  std::string text1;
  std::string text2;
};

// Query types: the address list, or the peer's info flag mask.
enum { UPNP_QUERY_LIST = 0, UPNP_QUERY_INFO = 1 };
// Stanza kinds of the writer.
enum { UPNP_KIND_REQUEST = 0, UPNP_KIND_ANSWER = 1 };

extern const QName QN_UPNP_ADDRESS;    // "address" in jabber:client
extern const QName QN_UPNP_HOST;       // dotted IPv4 of an entry
extern const QName QN_UPNP_PORT;       // "%dA%dA%dA": port, video, audio
extern const QName QN_UPNP_PVERSION;   // decimal version
extern const QName QN_UPNP_PTYPE;      // decimal type
extern const QName QN_UPNP_QUERYTYPE;  // an info request's query type
extern const QName QN_UPNP_FLAG;       // info mask: "0x%08X" asked, "%d" answered

}  // namespace buzz

#endif  // CLOUD_UPNP_ADDRESS_INFO_H_
