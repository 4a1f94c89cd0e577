/*
 * Builds one address-list iq when Send is called and sends it in the task's first step. Send
 * stores whatever MakeStanza returns. ProcessStart sends that stored stanza once and ends the task
 * as done, or as failed when no stanza was built or the send fails. Answers get their address
 * children from AddAnswerEntries, which reorders pointers to the entries and leaves m_entries
 * itself in its order.
 */
#include "cloud/upnp_out_task.h"

#include <cstdio>

#include "talk/base/logging.h"
#include "talk/base/socket_address.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace buzz {

UpnpOutTask::UpnpOutTask(talk_base::Task* parent, int query_type, uint32_t flag_mask,
                         const std::vector<UpnpAddressInfo>& entries)
    : XmppTask(parent, XmppEngine::HL_NONE),
      m_query_type(query_type),
      m_flag_mask(flag_mask),
      m_entries(entries) {}

UpnpOutTask::~UpnpOutTask() {}

int UpnpOutTask::Send(const Jid& to, int kind) {
  // Once the task has left STATE_INIT, a newly built stanza would never be sent, so the stored one
  // is kept as it is.
  if (GetState() != STATE_INIT) return XMPP_RETURN_BADSTATE;
  m_stanza.reset(MakeStanza(to, kind));
  return XMPP_RETURN_OK;
}

XmlElement* UpnpOutTask::MakeStanza(const Jid& to, int kind) const {
  // A request is built only for the list or info query type, and any kind other than request or
  // answer is refused next. Either way the caller gets null, and ProcessStart then ends the task
  // with STATE_ERROR.
  if (kind == UPNP_KIND_REQUEST && m_query_type != UPNP_QUERY_LIST &&
      m_query_type != UPNP_QUERY_INFO)
    return nullptr;
  if (kind != UPNP_KIND_REQUEST && kind != UPNP_KIND_ANSWER) return nullptr;

  // The attributes stand in the order type, id, to.
  XmlElement* iq = MakeIq(STR_RESULT, JID_EMPTY, task_id());
  iq->AddAttr(QN_TO, to.ToString());
  if (kind == UPNP_KIND_REQUEST) {
    iq->AddElement(new XmlElement(QN_UPNP_ADDRESS));
    if (m_query_type == UPNP_QUERY_INFO) {
      char flag[16];
      // A mask of 3 gives 0x00000003: ten characters plus the terminator fit the 16 bytes.
      snprintf(flag, sizeof(flag), "0x%08X", m_flag_mask);
      XmlElement* info = new XmlElement(QN_UPNP_ADDRESS);
      info->AddAttr(QN_UPNP_QUERYTYPE, "1");
      info->AddAttr(QN_UPNP_FLAG, flag);
      iq->AddElement(info);
    }
    return iq;
  }
  AddAnswerEntries(iq);
  return iq;
}

void UpnpOutTask::AddAnswerEntries(XmlElement* iq) const {
  // Gateway mappings first: when the first entry is no mapping, the first
  // mapping in the list trades places with it.
  std::vector<const UpnpAddressInfo*> order;
  for (const UpnpAddressInfo& entry : m_entries) order.push_back(&entry);
  auto is_mapping = [](const UpnpAddressInfo* e) { return e->type == 1 || e->type == 2; };
  // At most one swap is made: entry types 0, 3, 1, 2 go out as 1, 3, 0, 2, and the rest keep their
  // list order.
  if (!order.empty() && !is_mapping(order[0])) {
    for (size_t i = 1; i < order.size(); ++i) {
      if (is_mapping(order[i])) {
        std::swap(order[0], order[i]);
        break;
      }
    }
  }

  LOG(LS_INFO) << "Connection contents:";
  for (const UpnpAddressInfo* entry : order) {
    char ports[40];
    // Each port is followed by an A, so ports 6783, 6784 and 6785 give 6783A6784A6785A.
    snprintf(ports, sizeof(ports), "%dA%dA%dA", entry->port, entry->video_port,
             entry->audio_port);
    std::string host = talk_base::SocketAddress::IPToString(entry->ip);
    XmlElement* address = new XmlElement(QN_UPNP_ADDRESS);
    address->AddAttr(QN_UPNP_HOST, host);
    address->AddAttr(QN_UPNP_PTYPE, std::to_string(entry->type));
    address->AddAttr(QN_UPNP_PVERSION, std::to_string(static_cast<int32_t>(entry->version)));
    address->AddAttr(QN_UPNP_PORT, ports);
    iq->AddElement(address);
    LOG(LS_INFO) << "contents host: " << host << ", type: " << entry->type
                 << ", version: " << entry->version << ", ports: " << ports;
  }
  if (m_query_type == UPNP_QUERY_INFO || order.empty()) {
    // An info answer repeats the mask; an empty list says so with mask 0.
    uint32_t flag = m_query_type == UPNP_QUERY_INFO ? m_flag_mask : 0;
    XmlElement* info = new XmlElement(QN_UPNP_ADDRESS);
    // Written as signed decimal, so a mask of 3 reads 3 here, while the request carried it as
    // 0x00000003.
    info->AddAttr(QN_UPNP_FLAG, std::to_string(static_cast<int32_t>(flag)));
    iq->AddElement(info);
    if (m_query_type == UPNP_QUERY_INFO) {
      char mask[16];
      snprintf(mask, sizeof(mask), "%08X", m_flag_mask);
      LOG(LS_INFO) << "query info ? responst mask(flag) 0x" << mask;
    }
  }
  LOG(LS_INFO) << "Connection content END";
}

int UpnpOutTask::ProcessStart() {
  if (m_stanza == nullptr) return STATE_ERROR;
  return SendStanza(m_stanza.get()) == XMPP_RETURN_OK ? STATE_DONE : STATE_ERROR;
}

}  // namespace buzz
