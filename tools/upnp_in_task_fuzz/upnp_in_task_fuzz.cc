// Feeds address-list stanzas to the address-list tasks the way the XMPP
// client hands them over: one at a time through the stream of a client
// logged in as alice@vexa.test/res over an in-memory socket, each followed
// by the runner's steps. The input:
//
//   byte 0      the side: 0 a query for the address list, 1 a query for
//               the info mask (both ask kPeer), 2 the answering task of
//               the server mode (anything else modulo 3)
//   the rest    the text of the stanzas inside the stream (jabber:client is
//               the default namespace); a stanza without "from" comes from
//               kPeer, the own account's desktop server
//
// Between the stanzas, two elements of the harness steer a query: <restart/>
// starts a new query (the running one ends, the answer is forgotten, the
// request goes out again) and <stop/> stops the query. Stanzas are read
// whole by the harness and printed again, so the stream stays open unless
// a stanza closes it (a stream error); nothing is delivered after that.
// The checks read each stanza as the client handed it to the tasks.
//
// Checks. A query takes the first answer of its own exchange since it
// started (an iq result from exactly kPeer, with an address child, or
// with no child at all to a list query, that reads as no request) and
// nothing else: the query object holds that answer's entries and mask, or
// no answer when none came or the query was stopped first. A query task answers nobody: the only
// address stanzas written are the requests. The answering task answers
// every request of its own account (an iq result with an address child,
// read as a list or info request, from a JID of alice@vexa.test), once, to
// the requester, and nobody else; the list's source is asked with the
// requester, the query type and the mask last asked for. Whatever is written
// reads again as XML. The answer list comes from an address source, so
// no answer depends on this machine's interfaces.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/upnp_address_info.h"
#include "cloud/upnp_callback.h"
#include "cloud/upnp_in_task.h"
#include "tests/xmpp/fake_socket.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_client.h"

namespace {

using buzz::Jid;
using buzz::UpnpAddressInfo;
using buzz::UpnpCallback;
using buzz::UpnpInTask;
using buzz::XmlElement;

const char kPeer[] = "alice@vexa.test/zelserver:1";
const char kOwn[] = "alice@vexa.test";

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool SameEntries(const std::vector<UpnpAddressInfo>& a, const std::vector<UpnpAddressInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].ip != b[i].ip || a[i].version != b[i].version || a[i].type != b[i].type ||
        a[i].port != b[i].port || a[i].video_port != b[i].video_port ||
        a[i].audio_port != b[i].audio_port)
      return false;
  return true;
}

// A client logged in over an in-memory socket. The runner goes last: it
// deletes the client and every task.
struct LoggedIn {
  LoggedIn() : client(new buzz::XmppClient(&runner)), socket(new buzz::FakeSocket) {
    client->Connect(buzz::FakeClientSettings(), "", socket, nullptr, false);
    client->Start();
    runner.RunTasks();
    socket->SignalConnected();
    buzz::DeliverLoginReplies(socket);
    runner.RunTasks();
    Check(client->GetState() == buzz::XmppEngine::STATE_OPEN);
    socket->written.clear();
  }
  bool open() const { return client->GetState() == buzz::XmppEngine::STATE_OPEN; }

  buzz::ManualRunner runner;
  buzz::XmppClient* client;
  buzz::FakeSocket* socket;
};

// The address stanzas written since the last call (iq results with an
// address child; an error answer to a request quotes the request's
// children); everything written must read as XML.
std::vector<std::unique_ptr<XmlElement>> TakeWritten(buzz::FakeSocket* socket) {
  std::vector<std::unique_ptr<XmlElement>> out;
  std::unique_ptr<XmlElement> all(
      XmlElement::FromString("<s xmlns=\"jabber:client\">" + socket->written + "</s>"));
  socket->written.clear();
  Check(all != nullptr);
  for (const XmlElement* child = all->FirstElement(); child; child = child->NextElement())
    if (child->Name() == buzz::QN_IQ && child->Attr(buzz::QN_TYPE) == buzz::STR_RESULT &&
        child->FirstNamed(buzz::QN_UPNP_ADDRESS) != nullptr)
      out.emplace_back(new XmlElement(*child));
  return out;
}

// Every stanza the client hands to its handlers, as they get it.
class Peek : public buzz::XmppStanzaHandler {
 public:
  bool HandleStanza(const XmlElement* stanza) override {
    seen.emplace_back(new XmlElement(*stanza));
    return false;
  }
  std::vector<std::unique_ptr<XmlElement>> seen;
};

// The query side: what the query object must hold.
struct Query {
  bool info = false;  // a query for the info mask
  bool answered = false;
  bool stopped = false;
  std::vector<UpnpAddressInfo> entries;
  uint32_t flag = 0;

  // The query's own reading of a stanza the client delivered.
  void See(const XmlElement& stanza) {
    if (answered || stopped) return;
    if (stanza.Name() != buzz::QN_IQ || stanza.Attr(buzz::QN_TYPE) != buzz::STR_RESULT ||
        !stanza.HasAttr(buzz::QN_FROM) || stanza.Attr(buzz::QN_FROM) != kPeer)
      return;
    if (stanza.FirstNamed(buzz::QN_UPNP_ADDRESS) == nullptr &&
        (stanza.FirstElement() != nullptr || info))
      return;
    UpnpInTask::Reading reading = UpnpInTask::ReadStanza(&stanza, &entries, &flag);
    if (reading == UpnpInTask::READ_INFO_REQUEST || reading == UpnpInTask::READ_LIST_REQUEST)
      return;
    answered = true;
  }

  void Verify(UpnpCallback* callback) const {
    std::vector<UpnpAddressInfo> list;
    uint32_t got_flag = 0;
    bool got = callback->TakeAnswer(kPeer, &list, &got_flag);
    Check(got == answered);
    if (got) Check(SameEntries(list, entries) && got_flag == flag);
  }
};

struct Asked {
  std::string requester;
  int query_type;
  uint32_t mask;
};

std::vector<Asked>* g_asked = nullptr;

// The answering side's list: one entry, whoever asks.
void AddressSource(const Jid& requester, int query_type, uint32_t mask,
                   std::vector<UpnpAddressInfo>* list) {
  g_asked->push_back({requester.ToString(), query_type, mask});
  UpnpAddressInfo entry;
  entry.ip = 0x7f000001;
  entry.port = 7001;
  entry.video_port = 7002;
  entry.audio_port = 7003;
  *list = {entry};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool once = [] {
    UpnpCallback::SetAddressSource(&AddressSource);
    return true;
  }();
  (void)once;
  const int side = data[0] % 3;
  const bool answering = side == 2;
  const int query_type = side == 1 ? buzz::UPNP_QUERY_INFO : buzz::UPNP_QUERY_LIST;
  std::unique_ptr<XmlElement> stream(XmlElement::FromString(
      "<stream xmlns=\"jabber:client\">" +
      std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "</stream>"));
  if (!stream) return 0;

  LoggedIn login;
  Peek peek;
  login.client->engine()->AddStanzaHandler(&peek, buzz::XmppEngine::HL_PEEK);
  std::vector<Asked> asked;
  g_asked = &asked;
  std::vector<Asked> expected;
  Query query;
  uint32_t mask = 0;  // the answering object's mask: the last one asked
  {
    UpnpCallback callback(login.client);
    auto start_query = [&] {
      callback.ResetAnswer();
      callback.StartInTask(login.client, kPeer, query_type);
      callback.SendRequest(login.client, query_type, 3);
      login.runner.RunTasks();
      std::vector<std::unique_ptr<XmlElement>> written = TakeWritten(login.socket);
      Check(written.size() == 1 && written[0]->Attr(buzz::QN_TO) == kPeer);
      query = Query();
      query.info = query_type == buzz::UPNP_QUERY_INFO;
    };
    if (answering) {
      callback.StartInTask(login.client, buzz::UPNP_QUERY_LIST);
      login.runner.RunTasks();
    } else {
      callback.SetJid(Jid(kPeer));
      start_query();
    }

    for (const XmlElement* child = stream->FirstElement(); child && login.open();
         child = child->NextElement()) {
      const std::string& name = child->Name().LocalPart();
      if (!answering && (name == "restart" || name == "stop")) {
        query.Verify(&callback);
        if (name == "restart") {
          start_query();
        } else {
          callback.StopQuery(kPeer);
          query.stopped = true;
        }
        continue;
      }
      XmlElement sent(*child);
      if (!sent.HasAttr(buzz::QN_FROM)) sent.AddAttr(buzz::QN_FROM, kPeer);
      peek.seen.clear();
      login.socket->Deliver(sent.ToString());
      login.runner.RunTasks();
      if (!login.open()) break;
      // What was printed arrived as one stanza.
      Check(peek.seen.size() == 1);
      const XmlElement& stanza = *peek.seen[0];

      std::vector<std::unique_ptr<XmlElement>> written = TakeWritten(login.socket);
      if (!answering) {
        query.See(stanza);
        // The query task writes nothing of its own.
        Check(written.empty());
        continue;
      }
      std::vector<UpnpAddressInfo> entries;
      uint32_t flag = 0;
      UpnpInTask::Reading reading = UpnpInTask::ReadStanza(&stanza, &entries, &flag);
      const bool request = stanza.Name() == buzz::QN_IQ &&
                           stanza.Attr(buzz::QN_TYPE) == buzz::STR_RESULT &&
                           (reading == UpnpInTask::READ_INFO_REQUEST ||
                            reading == UpnpInTask::READ_LIST_REQUEST);
      const Jid requester(stanza.Attr(buzz::QN_FROM));
      if (request && requester.BareEquals(Jid(kOwn))) {
        const bool info = reading == UpnpInTask::READ_INFO_REQUEST;
        if (info) mask = flag;
        expected.push_back(
            {requester.ToString(), info ? buzz::UPNP_QUERY_INFO : buzz::UPNP_QUERY_LIST, mask});
        Check(written.size() == 1 &&
              written[0]->Attr(buzz::QN_TO) == requester.ToString());
      } else {
        Check(written.empty());
      }
    }
    if (!answering) query.Verify(&callback);
  }
  login.client->engine()->RemoveStanzaHandler(&peek);
  Check(asked.size() == expected.size());
  for (size_t i = 0; i < asked.size(); ++i)
    Check(asked[i].requester == expected[i].requester &&
          asked[i].query_type == expected[i].query_type && asked[i].mask == expected[i].mask);
  g_asked = nullptr;
  return 0;
}
