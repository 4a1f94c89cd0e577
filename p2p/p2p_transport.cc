/*
 * Implements the P2P transport's signalling on top of the generic transport. Offers and answers
 * are empty transport elements. An incoming transport message is checked candidate by candidate,
 * and each valid candidate is forwarded to the channel it names. Outgoing channel messages are
 * wrapped together in a single transport element. Channels are P2PTransportChannels sharing this
 * transport's allocator, and WriteCandidate and ParseCandidate are the two directions of the
 * candidate element format.
 */
#include "p2p/p2p_transport.h"

#include <stdlib.h>

#include <sstream>

#include "p2p/p2p_transport_channel.h"
#include "talk/base/helpers.h"
#include "talk/base/zel_log_message.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace cricket {

namespace {

// ParseCandidate rejects candidate usernames longer than this many characters.
const size_t kMaxUsernameLength = 16;

// The product error code of a candidate for a channel this side lacks.
const uint32_t kErrorUnknownChannel = 0xA2000007;

}  // namespace

P2PTransport::P2PTransport(talk_base::Thread* signaling_thread,
                           talk_base::Thread* worker_thread,
                           PortAllocator* allocator)
    : Transport(signaling_thread, worker_thread, kNsP2pTransport),
      allocator_(allocator) {}

P2PTransport::~P2PTransport() { DestroyAllChannels(); }

buzz::XmlElement* P2PTransport::CreateTransportOffer() {
  return new buzz::XmlElement(kQnP2pTransport, true);
}

buzz::XmlElement* P2PTransport::CreateTransportAnswer() {
  return new buzz::XmlElement(kQnP2pTransport, true);
}

// Any offer is accepted; its content is not examined.
bool P2PTransport::OnTransportOffer(const buzz::XmlElement* elem) {
  return true;
}

bool P2PTransport::OnTransportAnswer(const buzz::XmlElement* elem) {
  // An answer is accepted only when its transport element has no children, matching what
  // CreateTransportAnswer produces.
  return elem->FirstChild() == nullptr;
}

bool P2PTransport::OnTransportMessage(const buzz::XmlElement* msg,
                                      const buzz::XmlElement* stanza) {
  // Children other than candidates are skipped. The first invalid candidate makes the call return
  // false, but candidates before it have already been forwarded.
  for (const buzz::XmlElement* elem = msg->FirstElement(); elem != nullptr;
       elem = elem->NextElement()) {
    if (elem->Name() != kQnP2pCandidate) continue;
    Candidate candidate;
    if (!ParseCandidate(stanza, elem, &candidate)) return false;
    // The parsed candidate serves only as validation; the channel receives a copy of the raw
    // element.
    ForwardChannelMessage(elem->Attr(buzz::QN_NAME),
                          new buzz::XmlElement(*elem));
  }
  return true;
}

bool P2PTransport::OnTransportError(const buzz::XmlElement* msg,
                                    const buzz::XmlElement* elem) {
  // Only an unknown-channel error that names a channel still present here raises
  // SignalChannelGone. All other errors are accepted without action.
  if (elem->Name() == kQnP2pUnknownChannelName &&
      elem->HasAttr(buzz::QN_NAME)) {
    const std::string& name = elem->Attr(buzz::QN_NAME);
    if (GetChannel(name) != nullptr) SignalChannelGone(this, name);
  }
  return true;
}

TransportChannelImpl* P2PTransport::CreateTransportChannel(
    const std::string& name, const std::string& session_type) {
  return new P2PTransportChannel(name, session_type, this, allocator_);
}

void P2PTransport::DestroyTransportChannel(TransportChannelImpl* channel) {
  delete channel;
}

void P2PTransport::OnTransportChannelMessages(
    const std::vector<buzz::XmlElement*>& msgs) {
  // However many messages arrive, they go out in one transport element, sent as a one-element
  // vector.
  buzz::XmlElement* transport = new buzz::XmlElement(kQnP2pTransport, true);
  for (buzz::XmlElement* msg : msgs) transport->AddElement(msg);
  std::vector<buzz::XmlElement*> out(1, transport);
  SignalTransportMessage(this, out);
}

buzz::XmlElement* P2PTransport::WriteCandidate(
    const Candidate& candidate) const {
  buzz::XmlElement* elem = new buzz::XmlElement(kQnP2pCandidate);
  elem->SetAttr(buzz::QN_NAME, candidate.name);
  elem->SetAttr(QN_ADDRESS, candidate.address.HostAsString());
  elem->SetAttr(QN_PORT, candidate.address.PortAsString());
  // The default stream form: at most 6 significant digits, so 1.0 is "1"
  // and 0.9 (held as a float) is "0.9".
  std::ostringstream preference;
  preference << static_cast<double>(candidate.preference);
  elem->SetAttr(QN_PREFERENCE, preference.str());
  elem->SetAttr(QN_USERNAME, candidate.username);
  elem->SetAttr(QN_PROTOCOL, candidate.protocol);
  elem->SetAttr(QN_GENERATION, std::to_string(candidate.generation));
  // Optional attributes are omitted when empty. ParseCandidate then leaves those fields at their
  // defaults on the receiving side.
  if (!candidate.password.empty())
    elem->SetAttr(QN_PASSWORD, candidate.password);
  if (!candidate.type.empty()) elem->SetAttr(buzz::QN_TYPE, candidate.type);
  if (!candidate.network_name.empty())
    elem->SetAttr(QN_NETWORK, candidate.network_name);
  return elem;
}

bool P2PTransport::ParseCandidate(const buzz::XmlElement* stanza,
                                  const buzz::XmlElement* elem,
                                  Candidate* candidate) {
  // Seven attributes are required; password, type and network are optional.
  if (!elem->HasAttr(buzz::QN_NAME) || !elem->HasAttr(QN_ADDRESS) ||
      !elem->HasAttr(QN_PORT) || !elem->HasAttr(QN_USERNAME) ||
      !elem->HasAttr(QN_PREFERENCE) || !elem->HasAttr(QN_PROTOCOL) ||
      !elem->HasAttr(QN_GENERATION)) {
    return BadRequest(stanza, "candidate missing required attribute", nullptr);
  }

  const std::string& name = elem->Attr(buzz::QN_NAME);
  // The bad-request error carries an unknown-channel-name element naming the channel. The peer's
  // OnTransportError turns it into SignalChannelGone.
  if (GetChannel(name) == nullptr) {
    ZLOG_ERROR_CODE(kErrorUnknownChannel)
        << "channel named in candidate does not exist";
    buzz::XmlElement extra(kQnP2pUnknownChannelName);
    extra.SetAttr(buzz::QN_NAME, name);
    return BadRequest(stanza, "channel named in candidate does not exist", &extra);
  }

  talk_base::SocketAddress address;
  if (!ParseAddress(stanza, elem, &address)) return false;

  candidate->name = name;
  candidate->address = address;
  candidate->username = elem->Attr(QN_USERNAME);
  // Numbers are parsed without error checks, so text that is not a number gives 0.
  candidate->preference = strtof(elem->Attr(QN_PREFERENCE).c_str(), nullptr);
  candidate->protocol = elem->Attr(QN_PROTOCOL);
  candidate->generation = static_cast<uint32_t>(
      strtoul(elem->Attr(QN_GENERATION).c_str(), nullptr, 10));

  // These checks run after the fields have been filled in, so on failure the candidate is left
  // partly set.
  if (candidate->username.size() > kMaxUsernameLength)
    return BadRequest(stanza, "candidate username is too long", nullptr);
  if (!IsBase64String(candidate->username))
    return BadRequest(stanza, "candidate username has non-base64 encoded characters",
                  nullptr);

  if (elem->HasAttr(QN_PASSWORD))
    candidate->password = elem->Attr(QN_PASSWORD);
  if (elem->HasAttr(buzz::QN_TYPE)) candidate->type = elem->Attr(buzz::QN_TYPE);
  if (elem->HasAttr(QN_NETWORK))
    candidate->network_name = elem->Attr(QN_NETWORK);
  return true;
}

}  // namespace cricket
