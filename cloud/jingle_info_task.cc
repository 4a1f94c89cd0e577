/*
 * Turns the server's jingle-info answers and pushes into relay and STUN server lists, and fires
 * two signals for each one. RefreshJingleInfoNow starts a child task. The child sends one iq get
 * under its own task id, waits in the response state until its result arrives, hands that stanza
 * to the parent's queue and ends. The parent's HandleStanza queues the iq sets that carry the
 * query and come from the own account. ProcessStart then takes one queued stanza per run and
 * returns to the start state, so answers and pushes are parsed the same way and in arrival order.
 */
#include "cloud/jingle_info_task.h"

#include <cstdlib>

#include "talk/base/scoped_ptr.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_client.h"

namespace buzz {

// The query: sends one jingle-info get and hands the result to its parent,
// so that answers and pushes are read in order by one task.
class JingleInfoTask::JingleInfoGetTask : public XmppTask {
 public:
  explicit JingleInfoGetTask(JingleInfoTask* parent)
      : XmppTask(parent, XmppEngine::HL_SINGLE), parent_(parent), done_(false) {}

  int ProcessStart() override {
    talk_base::scoped_ptr<XmlElement> get(
        MakeIq(STR_GET, JID_EMPTY, task_id()));
    get->AddElement(new XmlElement(QN_JINGLE_INFO_QUERY, true));
    // If the send fails the child ends in error and nothing reaches the parent's queue.
    if (SendStanza(get.get()) != XMPP_RETURN_OK) return STATE_ERROR;
    return STATE_RESPONSE;
  }

  int ProcessResponse() override {
    // The child stays blocked until HandleStanza sets done_ and calls Wake.
    return done_ ? STATE_DONE : STATE_BLOCKED;
  }

  bool HandleStanza(const XmlElement* stanza) override {
    if (!MatchResponseIq(stanza, JID_EMPTY, task_id())) return false;
    // Only a result is taken. Any other type with the same id returns false and leaves done_
    // unset.
    if (stanza->Attr(QN_TYPE) != STR_RESULT) return false;
    // The answer goes to the parent's queue, so the parent's ProcessStart parses it like a push.
    parent_->QueueStanza(stanza);
    done_ = true;
    Wake();
    return true;
  }

 private:
  JingleInfoTask* parent_;
  bool done_;
};

namespace {

// The port text's leading decimal number; 0 without one, or when it is no
// port number.
int PortOf(const std::string& text) {
  // strtol reads only the leading digits: "3478" gives 3478 and "80x" gives 80. "70000", "0" and
  // "abc" fall outside 1..65535 and give 0.
  long port = strtol(text.c_str(), nullptr, 10);
  return (port > 0 && port <= 65535) ? static_cast<int>(port) : 0;
}

// Each "server" child with both a host and the named port attribute.
std::vector<talk_base::SocketAddress> ServersOf(const XmlElement* list,
                                                const QName& port_name) {
  std::vector<talk_base::SocketAddress> servers;
  if (list == nullptr) return servers;
  for (const XmlElement* server = list->FirstNamed(QN_JINGLE_INFO_SERVER);
       server != nullptr; server = server->NextNamed(QN_JINGLE_INFO_SERVER)) {
    const std::string& host = server->Attr(QN_JINGLE_INFO_HOST);
    const std::string& port = server->Attr(port_name);
    // Both attributes must be non-empty, but a port text that PortOf rejects still adds a server
    // with port 0.
    if (!host.empty() && !port.empty())
      servers.push_back(talk_base::SocketAddress(host, PortOf(port), true));
  }
  return servers;
}

}  // namespace

JingleInfoTask::JingleInfoTask(talk_base::Task* parent)
    : XmppTask(parent, XmppEngine::HL_TYPE) {}

void JingleInfoTask::RefreshJingleInfoNow() {
  JingleInfoGetTask* get = new JingleInfoGetTask(this);
  get->Start();
}

bool JingleInfoTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchRequestIq(stanza, STR_SET, QN_JINGLE_INFO_QUERY)) return false;
  // Pushes come from the own account: no sender, the own domain, or the own
  // bare address with any resource.
  const std::string& from_text = stanza->Attr(QN_FROM);
  if (!from_text.empty()) {
    // Without a client the sender cannot be checked against the own JID, so a push that names a
    // sender is refused.
    if (GetClient() == nullptr) return false;
    const Jid& own = GetClient()->jid();
    Jid from(from_text);
    // For own JID a@d/r, "a@d/x" passes through BareEquals and "d" passes as the bare domain;
    // "b@d" and "x@d/r" are refused.
    if (!from.BareEquals(own) && from != Jid("", own.Domain(), "")) return false;
  }
  QueueStanza(stanza);
  return true;
}

int JingleInfoTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  // With nothing queued the task blocks until another stanza is queued.
  if (stanza == nullptr) return STATE_BLOCKED;
  const XmlElement* query = stanza->FirstNamed(QN_JINGLE_INFO_QUERY);
  // A stanza without the query is dropped, and the next run reads the following one.
  if (query == nullptr) return STATE_START;

  std::vector<talk_base::SocketAddress> stun_servers = ServersOf(
      query->FirstNamed(QN_JINGLE_INFO_STUN), QN_JINGLE_INFO_UDP);

  std::string public_ip;
  if (const XmlElement* ip = query->FirstNamed(QN_JINGLE_INFO_PUBLIC_IP))
    public_ip = ip->Attr(QN_JINGLE_INFO_IP);

  std::vector<talk_base::SocketAddress> tcp_stun_servers = ServersOf(
      query->FirstNamed(QN_JINGLE_INFO_TCPSTUN), QN_JINGLE_INFO_TCP);

  std::string token;
  std::vector<std::string> relay_hosts;
  if (const XmlElement* relay = query->FirstNamed(QN_JINGLE_INFO_RELAY)) {
    // The token is the text of the token child; it is empty when the child is missing.
    token = relay->TextNamed(QN_JINGLE_INFO_TOKEN);
    for (const XmlElement* server = relay->FirstNamed(QN_JINGLE_INFO_SERVER);
         server != nullptr;
         server = server->NextNamed(QN_JINGLE_INFO_SERVER)) {
      const std::string& host = server->Attr(QN_JINGLE_INFO_HOST);
      if (!host.empty()) relay_hosts.push_back(host);
    }
  }

  SignalJingleInfo(token, relay_hosts, stun_servers);
  SignalOFInfo(public_ip, tcp_stun_servers);
  // Returning to the start state makes the task wait for the next push, so it never ends by
  // itself.
  return STATE_START;
}

}  // namespace buzz
