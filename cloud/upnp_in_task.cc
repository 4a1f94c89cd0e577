#include "cloud/upnp_in_task.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

#include "cloud/upnp_callback.h"
#include "talk/base/logging.h"
#include "xmpp/constants.h"
#include "xmpp/xml_constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_client.h"

namespace buzz {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only, at most 65535.
bool ParseU16(const std::string& text, size_t* at, uint16_t* out) {
  size_t i = *at;
  uint32_t value = 0;
  while (i < text.size() && IsDigit(text[i])) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (value > 65535) return false;
    ++i;
  }
  if (i == *at) return false;
  *at = i;
  *out = static_cast<uint16_t>(value);
  return true;
}

// An optional minus and decimal digits within 32 bits (signed or not):
// the text of a signed "%d" as the writer makes it. 0 for anything else.
uint32_t ParseWord(const std::string& text) {
  size_t i = 0;
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  if (i == text.size()) return 0;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return 0;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (negative) {
    if (value > 0x80000000ull) return 0;
    return static_cast<uint32_t>(-static_cast<int64_t>(value));
  }
  return static_cast<uint32_t>(value);
}

// "0x" and one to eight hexadecimal digits; 0 for anything else.
uint32_t ParseHexMask(const std::string& text) {
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return 0;
  uint32_t value = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    char c = text[i];
    uint32_t digit;
    if (IsDigit(c)) digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return 0;
    value = value * 16 + digit;
  }
  return value;
}

// "%dA%dA%dA": up to three numbers, each followed by 'A'; the ones the text
// does not give are 0.
bool ParsePorts(const std::string& text, uint16_t ports[3]) {
  ports[0] = ports[1] = ports[2] = 0;
  size_t at = 0;
  for (int i = 0; i < 3 && at < text.size(); ++i) {
    if (!ParseU16(text, &at, &ports[i])) return false;
    if (at >= text.size() || text[at] != 'A') return false;
    ++at;
  }
  return at == text.size();
}

// The element carries an attribute other than a namespace declaration.
bool HasAttributes(const XmlElement* element) {
  for (const XmlAttr* attr = element->FirstAttr(); attr != nullptr; attr = attr->NextAttr()) {
    const QName& name = attr->Name();
    if (name.Namespace() == XmlConstants::xmlns_namespace()) continue;
    if (name.Namespace().empty() && name.LocalPart() == XmlConstants::xmlns_string()) continue;
    return true;
  }
  return false;
}

}  // namespace

UpnpInTask::UpnpInTask(talk_base::Task* parent, int mode, bool peer_filter,
                       const std::string& peer, talk_base::Task* answer_parent)
    : XmppTask(parent, XmppEngine::HL_TYPE),
      m_mode(mode),
      m_peer_filter(peer_filter),
      m_peer(peer_filter ? peer : std::string()),
      m_answer_parent(answer_parent),
      m_callback(nullptr) {}

UpnpInTask::~UpnpInTask() { Unlink(); }

void UpnpInTask::SetCallback(UpnpCallback* callback) { m_callback = callback; }

void UpnpInTask::Unlink() {
  if (m_callback != nullptr) m_callback->ForgetTask(this);
  m_callback = nullptr;
}

void UpnpInTask::Stop() {
  // Its query object no longer waits on a task that has ended.
  Unlink();
  XmppTask::Stop();
}

bool UpnpInTask::HandleStanza(const XmlElement* stanza) {
  if (stanza->Name() != QN_IQ || !stanza->HasAttr(QN_FROM)) return false;
  // Every writer sends results; requests and errors are for other handlers.
  if (stanza->Attr(QN_TYPE) != STR_RESULT) return false;
  bool addressed = stanza->FirstNamed(QN_UPNP_ADDRESS) != nullptr;
  if (m_peer_filter) {
    if (m_callback == nullptr) return false;
    if (stanza->Attr(QN_FROM) != m_peer) return false;
    // A result without an address child is an empty list only to a list
    // request: another exchange's result has children of its own, an info
    // answer always carries its mask, and a result with the id of a
    // request we sent the peer acknowledges that request.
    if (!addressed) {
      if (stanza->FirstElement() != nullptr || m_mode == UPNP_QUERY_INFO) return false;
      XmppClient* client = GetClient();
      if (client != nullptr && client->SentRequest(Jid(m_peer), stanza->Attr(QN_ID))) return false;
    }
  } else if (!addressed) {
    return false;
  }
  QueueStanza(stanza);
  return true;
}

bool UpnpInTask::ReadEntry(const XmlElement* address, UpnpAddressInfo* entry) {
  *entry = UpnpAddressInfo();
  const std::string& host = address->Attr(QN_UPNP_HOST);
  in_addr ip;
  if (inet_pton(AF_INET, host.c_str(), &ip) != 1) return false;
  uint32_t host_order = ntohl(ip.s_addr);
  // Only an address of one machine can be probed.
  if (host_order == 0 || host_order == 0xFFFFFFFFu || (host_order >> 28) == 0xE) return false;
  entry->ip = ip.s_addr;

  const std::string& type = address->Attr(QN_UPNP_PTYPE);
  entry->type = 2;
  size_t at = 0;
  if (!type.empty() && (!ParseU16(type, &at, &entry->type) || at != type.size())) return false;

  entry->version = ParseWord(address->Attr(QN_UPNP_PVERSION));

  uint16_t ports[3];
  if (!ParsePorts(address->Attr(QN_UPNP_PORT), ports)) return false;
  entry->port = ports[0];
  entry->video_port = ports[1];
  entry->audio_port = ports[2];
  return true;
}

UpnpInTask::Reading UpnpInTask::ReadStanza(const XmlElement* stanza,
                                           std::vector<UpnpAddressInfo>* entries,
                                           uint32_t* flag) {
  entries->clear();
  *flag = 0;
  const XmlElement* first = stanza->FirstNamed(QN_UPNP_ADDRESS);
  if (first == nullptr) return READ_NO_ADDRESS;
  if (HasAttributes(first)) {
    for (const XmlElement* address = first; address != nullptr;
         address = address->NextNamed(QN_UPNP_ADDRESS)) {
      const std::string& mask = address->Attr(QN_UPNP_FLAG);
      if (!mask.empty()) {
        *flag = ParseWord(mask);
        continue;
      }
      UpnpAddressInfo entry;
      if (ReadEntry(address, &entry)) {
        LOG(LS_INFO) << "Get public ip from XML :" << address->Attr(QN_UPNP_HOST)
                     << " Convert into net order 0x" << std::hex << entry.ip << std::dec
                     << "::" << address->Attr(QN_UPNP_PORT);
        entries->push_back(entry);
      } else {
        LOG(LS_WARNING) << "dropped an unusable address entry: host \""
                        << address->Attr(QN_UPNP_HOST).substr(0, 64) << "\" ports \""
                        << address->Attr(QN_UPNP_PORT).substr(0, 64) << "\"";
      }
    }
    return READ_ANSWER;
  }
  const XmlElement* second = first->NextNamed(QN_UPNP_ADDRESS);
  if (second != nullptr) {
    *flag = ParseHexMask(second->Attr(QN_UPNP_FLAG));
    return READ_INFO_REQUEST;
  }
  return READ_LIST_REQUEST;
}

int UpnpInTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  if (stanza == nullptr) return STATE_BLOCKED;
  Jid sender(stanza->Attr(QN_FROM));
  std::vector<UpnpAddressInfo> entries;
  uint32_t flag = 0;
  Reading reading = ReadStanza(stanza, &entries, &flag);

  if (m_peer_filter) {
    if (reading == READ_INFO_REQUEST || reading == READ_LIST_REQUEST) {
      // A query task asks; it answers nobody.
      return STATE_START;
    }
    LOG(LS_INFO) << "received the UPNP response from server";
    Deliver(entries, flag);
    // One answer per query.
    return STATE_DONE;
  }

  if (reading == READ_INFO_REQUEST) {
    char mask[16];
    snprintf(mask, sizeof(mask), "0x%X", flag);
    LOG(LS_INFO) << "received the INFO request from client request Mask" << mask;
    Answer(sender, UPNP_QUERY_INFO, flag);
  } else if (reading == READ_LIST_REQUEST) {
    LOG(LS_INFO) << "received the IP list request from client";
    Answer(sender, UPNP_QUERY_LIST, 0);
  }
  // Answers come to query tasks only.
  return STATE_START;
}

void UpnpInTask::Deliver(const std::vector<UpnpAddressInfo>& entries, uint32_t flag) {
  UpnpCallback* callback = m_callback;
  if (callback == nullptr) return;
  Unlink();
  callback->OnUpnpList(entries, flag);
}

void UpnpInTask::Answer(const Jid& requester, int query_type, uint32_t flag) {
  if (m_callback == nullptr || GetClient() == nullptr) return;
  if (!requester.BareEquals(GetClient()->jid())) {
    LOG(LS_WARNING) << "no address list for " << requester.ToString().substr(0, 256)
                    << ": not this account";
    return;
  }
  if (query_type == UPNP_QUERY_INFO) m_callback->set_flag_mask(flag);
  m_callback->SendResponse(m_answer_parent, requester, query_type);
}

}  // namespace buzz
