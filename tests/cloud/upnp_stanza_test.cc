// The address-list stanzas both ways: what the writer puts on the wire for
// requests and answers, how the reader takes answers (hostile ones too) and
// requests, the query and answering tasks under a client logged in over
// an in-memory socket and the answering side's stop; the working-address
// set.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/nt_api.h"
#include "cloud/upnp_callback.h"
#include "cloud/upnp_in_task.h"
#include "cloud/upnp_out_task.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/xmpp/client_harness.h"
#include "xmpp/xml_element.h"

namespace buzz {
namespace {

// Every request is addressed to this JID, and every answer is expected from it. Deliveries from
// other resources or other cases of it are used to show what does not count.
const char kPeer[] = "alice@vexa.test/zelserver:1";

UpnpAddressInfo Entry(const char* dotted, uint16_t type, uint16_t port, uint16_t video,
                      uint16_t audio) {
  UpnpAddressInfo entry;
  in_addr ip;
  inet_pton(AF_INET, dotted, &ip);
  entry.ip = ntohl(ip.s_addr);  // the writer's records are in host order
  entry.type = type;
  entry.port = port;
  entry.video_port = video;
  entry.audio_port = audio;
  return entry;
}

// The reader's entries hold the address in network order, so this helper passes the value
// unchanged to inet_ntop, unlike Entry.
std::string Dotted(uint32_t network_order) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &network_order, text, sizeof(text));
  return text;
}

// Each test starts with the harness client logged in over its in-memory socket, so tasks can send
// and receive stanzas.
class UpnpStanzaTest : public ::testing::Test {
 protected:
  void SetUp() override { h.LogIn(); }

  // What one out-task writes for to.
  std::string Written(int query_type, uint32_t mask, const std::vector<UpnpAddressInfo>& list,
                      int kind, std::string* id) {
    // Cleared so the returned text is only what this one task wrote.
    h.socket->written.clear();
    // The id is read before the tasks run, since the runner deletes the task once it has sent.
    UpnpOutTask* task = new UpnpOutTask(h.client, query_type, mask, list);
    *id = task->task_id();
    EXPECT_EQ(XMPP_RETURN_OK, task->Send(Jid(kPeer), kind));
    task->Start();
    h.runner.RunTasks();  // sends, ends and deletes the task
    return h.socket->written;
  }

  ClientHarness h;
};

// A request always begins with an empty address child, and an info request adds querytype and the
// mask as eight upper-case hex digits. An answer lists entries as host, ptype, pversion and the
// three ports each closed by "A". For an info query, or an empty list, a flag child follows. Other
// request types and kinds write nothing.
TEST_F(UpnpStanzaTest, RequestsAndAnswersOnTheWire) {
  std::vector<UpnpAddressInfo> local_then_mapped = {Entry("192.168.1.20", 0, 6783, 6784, 6785),
                                                    Entry("203.0.113.7", 2, 40001, 40002, 40003)};
  std::vector<UpnpAddressInfo> ones_last = {
      Entry("10.0.0.1", 0, 1, 2, 3), Entry("10.0.0.2", 0, 4, 5, 6), Entry("10.0.0.3", 1, 7, 8, 9),
      Entry("10.0.0.4", 2, 10, 11, 12)};
  struct Case {
    const char* name;
    int query_type;
    uint32_t mask;
    std::vector<UpnpAddressInfo> list;
    int kind;
    const char* children;  // null: nothing is sent
  } cases[] = {
      // A request carries no entries, whatever the list holds.
      {"list request", 0, 0, local_then_mapped, UPNP_KIND_REQUEST, "<address/>"},
      {"info request", 1, 3, {}, UPNP_KIND_REQUEST,
       "<address/><address querytype=\"1\" flag=\"0x00000003\"/>"},
      {"info request, high mask", 1, 0xA000000Bu, {}, UPNP_KIND_REQUEST,
       "<address/><address querytype=\"1\" flag=\"0xA000000B\"/>"},
      {"request of another type", 5, 0, {}, UPNP_KIND_REQUEST, nullptr},
      // Gateway mappings first; the rest keep their places.
      {"list answer", 0, 0, local_then_mapped, UPNP_KIND_ANSWER,
       "<address host=\"203.0.113.7\" ptype=\"2\" pversion=\"0\" port=\"40001A40002A40003A\"/>"
       "<address host=\"192.168.1.20\" ptype=\"0\" pversion=\"0\" port=\"6783A6784A6785A\"/>"},
      {"types 0 0 1 2", 0, 0, ones_last, UPNP_KIND_ANSWER,
       "<address host=\"10.0.0.3\" ptype=\"1\" pversion=\"0\" port=\"7A8A9A\"/>"
       "<address host=\"10.0.0.2\" ptype=\"0\" pversion=\"0\" port=\"4A5A6A\"/>"
       "<address host=\"10.0.0.1\" ptype=\"0\" pversion=\"0\" port=\"1A2A3A\"/>"
       "<address host=\"10.0.0.4\" ptype=\"2\" pversion=\"0\" port=\"10A11A12A\"/>"},
      // The info answer repeats the mask in signed decimal.
      {"info answer", 1, 3, {Entry("192.168.1.20", 0, 6783, 6784, 6785)}, UPNP_KIND_ANSWER,
       "<address host=\"192.168.1.20\" ptype=\"0\" pversion=\"0\" port=\"6783A6784A6785A\"/>"
       "<address flag=\"3\"/>"},
      {"info answer, high mask", 1, 0x80000000u, {}, UPNP_KIND_ANSWER,
       "<address flag=\"-2147483648\"/>"},
      // An empty list still reads as an answer.
      {"empty list answer", 0, 0, {}, UPNP_KIND_ANSWER, "<address flag=\"0\"/>"},
      {"kind 2", 0, 0, local_then_mapped, 2, nullptr},
  };
  // Every written stanza is a result iq carrying the task's own id and kPeer as its target. Only
  // the children differ from case to case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id;
    std::string written = Written(c.query_type, c.mask, c.list, c.kind, &id);
    // Where the case expects nothing, the socket must stay empty, not carry an empty iq.
    if (c.children == nullptr) {
      EXPECT_EQ("", written);
      continue;
    }
    EXPECT_EQ("<iq type=\"result\" id=\"" + id + "\" to=\"" + kPeer + "\">" + c.children +
                  "</iq>",
              written);
  }
}

// ReadStanza sorts a stanza into answer, list request, info request or no address child. Answer
// entries default to type 2, version 0 and missing ports 0. An entry is dropped when its host is
// not a single machine's dotted address, a port is out of range or not closed by "A", or ptype is
// not a number up to 65535. pversion "-1" reads as 0xFFFFFFFF.
TEST_F(UpnpStanzaTest, ReadsAnswersStrictlyAndRequestsAsTheyCome) {
  struct Want {
    const char* host;
    uint32_t version;
    uint16_t type, port, video, audio;
  };
  struct Case {
    const char* name;
    const char* children;
    UpnpInTask::Reading reading;
    uint32_t flag;
    std::vector<Want> entries;
  } cases[] = {
      {"answer", "<address host='192.168.1.20' ptype='0' pversion='0' port='6783A6784A6785A'/>",
       UpnpInTask::READ_ANSWER, 0, {{"192.168.1.20", 0, 0, 6783, 6784, 6785}}},
      {"defaults: type 2, version 0, missing ports 0", "<address host='10.1.2.3'/>"
       "<address host='10.1.2.4' port='6783A'/>",
       UpnpInTask::READ_ANSWER, 0,
       {{"10.1.2.3", 0, 2, 0, 0, 0}, {"10.1.2.4", 0, 2, 6783, 0, 0}}},
      {"flag child only counts as the flag; the last one wins",
       "<address flag='1'/><address host='10.1.2.3' ptype='0' port='1A2A3A' flag='7'/>"
       "<address host='10.1.2.5' pversion='-1' port='4A5A6A'/>",
       UpnpInTask::READ_ANSWER, 7, {{"10.1.2.5", 0xFFFFFFFFu, 2, 4, 5, 6}}},
      {"garbage hosts and ports are dropped, never all ones",
       "<address host='not an address' port='1A2A3A'/><address host='1.2.3' port='1A2A3A'/>"
       "<address host='10.0.0.1' port='70000A1A2A'/><address host='10.0.0.2' port='-1A2A3A'/>"
       "<address host='10.0.0.3' port='1A2A3'/><address host='10.0.0.4' port='x'/>"
       "<address host='10.0.0.5' ptype='two' port='1A2A3A'/>"
       "<address host='10.0.0.6' ptype='70000' port='1A2A3A'/>"
       "<address host='10.0.0.7' port='1A2A3A'/>",
       UpnpInTask::READ_ANSWER, 0, {{"10.0.0.7", 0, 2, 1, 2, 3}}},
      {"addresses of no one machine are dropped",
       "<address host='0.0.0.0' port='1A2A3A'/><address host='255.255.255.255' port='1A2A3A'/>"
       "<address host='224.0.0.251' port='1A2A3A'/><address host='239.1.1.1' port='1A2A3A'/>"
       "<address host='127.0.0.1' ptype='7' port='1A2A3A'/>",
       UpnpInTask::READ_ANSWER, 0, {{"127.0.0.1", 0, 7, 1, 2, 3}}},
      {"an empty answer", "<address flag='0'/>", UpnpInTask::READ_ANSWER, 0, {}},
      {"no address child", "<query xmlns='jabber:iq:version'/>", UpnpInTask::READ_NO_ADDRESS, 0,
       {}},
      {"list request", "<address/>", UpnpInTask::READ_LIST_REQUEST, 0, {}},
      {"a second child after an empty first one makes an info request",
       "<address/><address/>", UpnpInTask::READ_INFO_REQUEST, 0, {}},
      {"info request", "<address/><address querytype='1' flag='0x00000003'/>",
       UpnpInTask::READ_INFO_REQUEST, 3, {}},
      {"info request, unreadable mask", "<address/><address querytype='1' flag='three'/>",
       UpnpInTask::READ_INFO_REQUEST, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<XmlElement> stanza(XmlElement::FromString(
        std::string("<iq xmlns='jabber:client' type='result' from='") + kPeer + "'>" +
        c.children + "</iq>"));
    ASSERT_TRUE(stanza != nullptr);
    std::vector<UpnpAddressInfo> entries;
    // 99 is a sentinel: every case expects a written flag, which is 0 when the stanza carries
    // none.
    uint32_t flag = 99;
    EXPECT_EQ(c.reading, UpnpInTask::ReadStanza(stanza.get(), &entries, &flag));
    EXPECT_EQ(c.flag, flag);
    ASSERT_EQ(c.entries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(c.entries[i].host, Dotted(entries[i].ip));
      EXPECT_EQ(c.entries[i].version, entries[i].version);
      EXPECT_EQ(c.entries[i].type, entries[i].type);
      EXPECT_EQ(c.entries[i].port, entries[i].port);
      EXPECT_EQ(c.entries[i].video, entries[i].video_port);
      EXPECT_EQ(c.entries[i].audio, entries[i].audio_port);
    }
  }

  // Twenty entries are all read.
  std::string twenty;
  // Twenty entries with ports 7001 to 7020; the last one is checked to show no limit below twenty
  // cuts the list.
  for (int i = 1; i <= 20; ++i)
    twenty += "<address host='10.0.1." + std::to_string(i) + "' ptype='0' port='" +
              std::to_string(7000 + i) + "A1A2A'/>";
  std::unique_ptr<XmlElement> stanza(
      XmlElement::FromString("<iq xmlns='jabber:client' type='result'>" + twenty + "</iq>"));
  std::vector<UpnpAddressInfo> entries;
  uint32_t flag = 0;
  EXPECT_EQ(UpnpInTask::READ_ANSWER, UpnpInTask::ReadStanza(stanza.get(), &entries, &flag));
  ASSERT_EQ(20u, entries.size());
  EXPECT_EQ("10.0.1.20", Dotted(entries[19].ip));
  EXPECT_EQ(7020, entries[19].port);
}

// A query object asking kPeer, with the event it signals.
class UpnpQueryTest : public UpnpStanzaTest {
 protected:
  // The query object works on the logged-in client. It is pointed at kPeer and shares the test's
  // event, which it can signal.
  void SetUp() override {
    UpnpStanzaTest::SetUp();
    query.reset(new UpnpCallback(h.client));
    query->SetJid(Jid(kPeer));
    query->SetWaitEvent(event);
  }

  // Every delivered iq carries the id 'x'. The tasks run before this returns, so any listening
  // task has seen the stanza by then.
  void Deliver(const std::string& from, const std::string& type, const std::string& children) {
    h.socket->Deliver("<iq type='" + type + "' id='x' from='" + from + "'>" + children +
                      "</iq>");
    h.runner.RunTasks();
  }
  // An answer from kPeer reached the query object since the last reset.
  bool Answered() {
    // The list and flag are thrown away. TakeAnswer leaves the answer in place, since the test
    // below calls it twice after one answer and both calls succeed.
    std::vector<UpnpAddressInfo> list;
    uint32_t flag = 0;
    return query->TakeAnswer(kPeer, &list, &flag);
  }

  // Shared between the test and the query object, so neither outlives the other's use of it.
  std::shared_ptr<ZEL_Event> event = std::make_shared<ZEL_Event>();
  std::unique_ptr<UpnpCallback> query;
};

// The order is reset, start listening, then send the info request. Four deliveries do not count:
// another resource, kPeer's resource in other case (compared exactly), an error iq, and a result
// without an address child. Only the fifth is taken, and only for kPeer.
TEST_F(UpnpQueryTest, TakesOnlyTheFirstAnswerOfTheAskedJid) {
  query->ResetAnswer();
  query->StartInTask(h.client, kPeer, UPNP_QUERY_INFO);
  query->SendRequest(h.client, UPNP_QUERY_INFO, 3);
  h.runner.RunTasks();
  EXPECT_NE(std::string::npos, h.socket->written.find("flag=\"0x00000003\""));
  const std::string answer =
      "<address host='10.1.2.3' ptype='0' port='6783A6784A6785A'/><address flag='3'/>";

  // Another resource, the same JID in other case, another iq type, a
  // result of another exchange: none of them is the answer.
  Deliver("alice@vexa.test/zelspoof", "result",
          "<address host='10.6.6.6' port='1A2A3A'/><address flag='1'/>");
  Deliver("alice@vexa.test/ZELSERVER:1", "result", answer);
  Deliver(kPeer, "error", answer);
  Deliver(kPeer, "result", "<query xmlns='jabber:iq:version'/>");
  EXPECT_FALSE(Answered());
  std::vector<UpnpAddressInfo> list;
  uint32_t flag = 0;
  EXPECT_FALSE(query->TakeAnswer(kPeer, &list, &flag));

  Deliver(kPeer, "result", answer);
  EXPECT_TRUE(Answered());
  ASSERT_TRUE(query->TakeAnswer(kPeer, &list, &flag));
  EXPECT_EQ(3u, flag);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("10.1.2.3", Dotted(list[0].ip));
  // Another JID's question is not answered by this answer.
  EXPECT_FALSE(query->TakeAnswer("alice@vexa.test/zelother:1", &list, &flag));
  // The listening task ends with the first answer it takes. A later answer is then not taken, even
  // after ResetAnswer.
  EXPECT_EQ(nullptr, query->in_task());

  // The task has ended: a second answer is not taken.
  query->ResetAnswer();
  Deliver(kPeer, "result", "<address host='10.9.9.9' port='1A2A3A'/><address flag='1'/>");
  EXPECT_FALSE(Answered());
}

// A result with no children and one with only flag='0' both count as an answer. TakeAnswer empties
// the preset one-entry list and overwrites flag 9 with 0.
TEST_F(UpnpQueryTest, AnAnswerWithoutEntriesEndsTheWaitInEitherForm) {
  for (const char* children : {"", "<address flag='0'/>"}) {
    SCOPED_TRACE(children);
    query->ResetAnswer();
    query->StartInTask(h.client, kPeer, UPNP_QUERY_LIST);
    h.runner.RunTasks();
    Deliver(kPeer, "result", children);
    EXPECT_TRUE(Answered());
    std::vector<UpnpAddressInfo> list = {UpnpAddressInfo()};
    uint32_t flag = 9;
    ASSERT_TRUE(query->TakeAnswer(kPeer, &list, &flag));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(0u, flag);
  }
}

// A result without children from the peer is the plain acknowledgement of
// a request we sent it when it carries that request's id (its own wait may
// be over by then), and an info answer always carries its mask: neither is
// taken as the answer, and the real answer that follows is.
TEST_F(UpnpQueryTest, AnAcknowledgementIsNoAnswer) {
  // This set iq with id 7 goes to kPeer first, so a childless result with id 7 is the
  // acknowledgement of it. Contrast the previous test: a childless result with the id 'x' answers
  // a list query.
  std::unique_ptr<XmlElement> set(XmlElement::FromString(
      std::string("<iq xmlns='jabber:client' type='set' to='") + kPeer + "' id='7'>" +
      "<session xmlns='http://www.google.com/session' type='terminate' id='1'/></iq>"));
  ASSERT_EQ(XMPP_RETURN_OK, h.client->SendStanza(set.get()));
  struct Case {
    const char* name;
    int query_type;
    const char* id;  // of the childless result
  } cases[] = {
      {"info query, the set's acknowledgement", UPNP_QUERY_INFO, "7"},
      {"info query, a childless result of another id", UPNP_QUERY_INFO, "8"},
      {"list query, the set's acknowledgement", UPNP_QUERY_LIST, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    query->ResetAnswer();
    query->StartInTask(h.client, kPeer, c.query_type);
    query->SendRequest(h.client, c.query_type, 3);
    h.runner.RunTasks();
    // Delivered by hand with the case's id instead of the helper's fixed 'x'.
    h.socket->Deliver(std::string("<iq type='result' id='") + c.id + "' from='" + kPeer + "'/>");
    h.runner.RunTasks();
    EXPECT_FALSE(Answered());
    // The listening task keeps running past the acknowledgement, so the real answer after it is
    // still taken.
    ASSERT_NE(nullptr, query->in_task());

    Deliver(kPeer, "result", "<address host='10.1.2.3' ptype='0' port='6783A6784A6785A'/>"
                             "<address flag='3'/>");
    std::vector<UpnpAddressInfo> list;
    uint32_t flag = 0;
    ASSERT_TRUE(query->TakeAnswer(kPeer, &list, &flag));
    EXPECT_EQ(3u, flag);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("10.1.2.3", Dotted(list[0].ip));
  }
}

// StopQuery detaches the listening task, clears in_task, sets stop_flag to 1, and leaves later
// answers untaken. Once an answer has ended the task, StopQuery finds nothing. Deleting the object
// with a task running detaches the task first, so the final delivery does not touch the freed
// object.
TEST_F(UpnpQueryTest, AStoppedQueryTakesNothingAndLeavesTheStanzaToOthers) {
  query->StartInTask(h.client, kPeer, UPNP_QUERY_LIST);
  h.runner.RunTasks();
  ASSERT_NE(nullptr, query->in_task());
  query->StopQuery(kPeer);
  EXPECT_EQ(nullptr, query->in_task());
  EXPECT_EQ(1, query->stop_flag());
  h.runner.RunTasks();
  Deliver(kPeer, "result", "<address host='10.1.2.3' port='1A2A3A'/>");
  EXPECT_FALSE(Answered());
  // A stop after the answer finds no task.
  query->StartInTask(h.client, kPeer, UPNP_QUERY_LIST);
  h.runner.RunTasks();
  Deliver(kPeer, "result", "<address host='10.1.2.3' port='1A2A3A'/>");
  EXPECT_TRUE(Answered());
  query->StopQuery(kPeer);
  // Deleting the object with a query running detaches its task first: the
  // answer then reaches nobody (the sanitizers watch the freed object).
  query->StartInTask(h.client, kPeer, UPNP_QUERY_LIST);
  h.runner.RunTasks();
  query.reset();
  h.runner.RunTasks();
  Deliver(kPeer, "result", "<address host='10.1.2.3' port='1A2A3A'/>");
}

// A task started with a JID only waits for that JID's answer. Requests from it get no reply, and
// they are not taken as answers either.
TEST_F(UpnpQueryTest, AQueryTaskAnswersNobody) {
  query->StartInTask(h.client, kPeer, UPNP_QUERY_LIST);
  h.runner.RunTasks();
  h.socket->written.clear();
  Deliver(kPeer, "result", "<address/>");
  Deliver(kPeer, "result", "<address/><address querytype='1' flag='0x3'/>");
  EXPECT_EQ("", h.socket->written);
  EXPECT_FALSE(Answered());
}

// Started without a JID, the in-task answers requests. For each one it calls the static address
// source with the requester, query type and mask: a list request gives "0 0", an info request "1
// 3". A request from another account, or an iq without an address child, gets no call and no
// reply.
TEST_F(UpnpStanzaTest, TheAnsweringSideAnswersItsOwnAccountOnly) {
  std::vector<std::string> asked;
  UpnpCallback::SetAddressSource(
      [&asked](const Jid& requester, int query_type, uint32_t mask,
               std::vector<UpnpAddressInfo>* list) {
        asked.push_back(requester.ToString() + " " + std::to_string(query_type) + " " +
                        std::to_string(mask));
        *list = {Entry("127.0.0.1", 0, 7001, 7002, 7003)};
      });
  UpnpCallback own(h.client);
  own.StartInTask(h.client, UPNP_QUERY_LIST);
  h.runner.RunTasks();

  h.socket->Deliver(
      "<iq type='result' id='a' from='alice@vexa.test/rizizedu'><address/></iq>"
      "<iq type='result' id='b' from='alice@vexa.test/rizizedu'><address/>"
      "<address querytype='1' flag='0x00000003'/></iq>"
      "<iq type='result' id='c' from='eve@vexa.test/rizizedu'><address/></iq>"
      "<iq type='result' id='d' from='alice@vexa.test/rizizedu'>"
      "<query xmlns='jabber:iq:version'/></iq>");
  h.runner.RunTasks();
  h.runner.RunTasks();
  EXPECT_EQ((std::vector<std::string>{"alice@vexa.test/rizizedu 0 0",
                                      "alice@vexa.test/rizizedu 1 3"}),
            asked);
  const std::string entry =
      "<address host=\"127.0.0.1\" ptype=\"0\" pversion=\"0\" port=\"7001A7002A7003A\"/>";
  const std::string& out = h.socket->written;
  EXPECT_NE(std::string::npos, out.find("to=\"alice@vexa.test/rizizedu\">" + entry + "</iq>"));
  EXPECT_NE(std::string::npos,
            out.find("to=\"alice@vexa.test/rizizedu\">" + entry + "<address flag=\"3\"/></iq>"));
  EXPECT_EQ(std::string::npos, out.find("eve@"));
  // The source is static; it is cleared so later tests do not call a lambda that refers to this
  // test's local vector.
  UpnpCallback::SetAddressSource(nullptr);
}

// The server mode's stop ends the answering task and returns: its wait for
// that end is set far beyond the guard, so a stop that waits it out fails.
TEST_F(UpnpStanzaTest, AServerModeStopEndsTheAnsweringTaskAndDoesNotWaitItsBound) {
  // The stop wait is set to four times the guard, so a Stop that waited it out would fail the
  // under-guard check below.
  cloud_test::ScopedSettings settings;
  settings.Set("CLOUD_UPNP_STOP_WAIT_MS", std::to_string(4 * cloud_test::kHangGuardMs));
  // Mode 1 in a context swapped in as g_ctx. The ServerMode guard puts the previous g_ctx back at
  // scope exit, including when an assertion returns early.
  nt_ctx ctx{};
  ctx.mode = 1;
  struct ServerMode {
    explicit ServerMode(nt_ctx* ctx) : saved(g_ctx) { g_ctx = ctx; }
    ~ServerMode() { g_ctx = saved; }
    nt_ctx* saved;
  } server_mode(&ctx);
  UpnpCallback::SetAddressSource([](const Jid&, int, uint32_t, std::vector<UpnpAddressInfo>* list) {
    *list = {Entry("127.0.0.1", 0, 7001, 7002, 7003)};
  });
  const std::string request =
      "<iq type='result' id='a' from='alice@vexa.test/rizizedu'><address/></iq>";
  UpnpCallback own(h.client);
  own.StartInTask(h.client, UPNP_QUERY_LIST);
  h.runner.RunTasks();
  h.socket->Deliver(request);
  h.runner.RunTasks();
  // The first request was answered, so the task was surely running before Stop.
  ASSERT_NE(std::string::npos, h.socket->written.find("to=\"alice@vexa.test/rizizedu\""));

  auto start = std::chrono::steady_clock::now();
  own.Stop();
  long long stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  EXPECT_LT(stop_ms, cloud_test::kHangGuardMs);
  // After Stop, stop_flag is 1 and the same request gets no reply.
  EXPECT_EQ(1, own.stop_flag());
  h.socket->written.clear();
  h.socket->Deliver(request);
  h.runner.RunTasks();
  EXPECT_EQ("", h.socket->written);
  UpnpCallback::SetAddressSource(nullptr);
}

TEST(UpnpAddressListTest, TheAdaptersAreListedWithoutLoopbackFromTheBasePort) {
  std::vector<UpnpAddressInfo> list = UpnpCallback::LocalAdapterList(6783);
  for (const UpnpAddressInfo& entry : list) {
    EXPECT_NE(127u, entry.ip >> 24);
    EXPECT_EQ(0, entry.type);
    EXPECT_EQ(6783, entry.port);
    EXPECT_EQ(6784, entry.video_port);
    EXPECT_EQ(6785, entry.audio_port);
  }
}

// The working-IP set compares exact texts. Adding twice keeps one entry, one removal takes it
// away, and removing an absent text changes nothing. The set is process-wide, so the test removes
// what it added.
TEST(UpnpWorkingIPTest, ASetOfExactTexts) {
  const std::string a = "192.0.2.11";
  const std::string b = "192.0.2.12";
  EXPECT_FALSE(UpnpCallback::IsWorkingIP(a));
  UpnpCallback::AddWorkingIP(a);
  UpnpCallback::AddWorkingIP(a);
  EXPECT_TRUE(UpnpCallback::IsWorkingIP(a));
  EXPECT_FALSE(UpnpCallback::IsWorkingIP(b));
  // The texts are compared as they are, not as addresses.
  EXPECT_FALSE(UpnpCallback::IsWorkingIP("192.0.2.011"));
  EXPECT_FALSE(UpnpCallback::IsWorkingIP(" 192.0.2.11"));
  // One removal undoes any number of insertions; removing an absent text
  // leaves the others alone.
  UpnpCallback::AddWorkingIP(b);
  UpnpCallback::RemoveWorkingIP(a);
  EXPECT_FALSE(UpnpCallback::IsWorkingIP(a));
  UpnpCallback::RemoveWorkingIP(a);
  EXPECT_FALSE(UpnpCallback::IsWorkingIP(a));
  EXPECT_TRUE(UpnpCallback::IsWorkingIP(b));
  UpnpCallback::RemoveWorkingIP(b);
  EXPECT_FALSE(UpnpCallback::IsWorkingIP(b));
}

// Threads add, remove and test at once, each its own texts and all one
// shared text; every thread's last word on its texts holds afterwards.
TEST(UpnpWorkingIPTest, ThreadedAddRemoveAndTestFromSeveralThreads) {
  // 4 threads, each with 50 texts of its own, for 20 rounds. Thread t owns "198.51.(100+t).i", so
  // no thread touches another's texts, and all of them share one more text.
  const int kThreads = 4;
  const int kTexts = 50;
  const int kRounds = 20;
  const std::string shared = "192.0.2.200";
  auto text = [](int thread, int i) {
    return "198.51." + std::to_string(100 + thread) + "." + std::to_string(i);
  };
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A start barrier: each thread spins until all four have counted in, so their operations
      // overlap.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kTexts; ++i) {
          UpnpCallback::AddWorkingIP(text(t, i));
          UpnpCallback::AddWorkingIP(shared);
          // Only this thread ever removes its own text, so a miss right after adding it is counted
          // as wrong.
          if (!UpnpCallback::IsWorkingIP(text(t, i))) ++wrong;
        }
        // The odd ones go again; the shared text only ever comes.
        for (int i = 1; i < kTexts; i += 2) {
          UpnpCallback::RemoveWorkingIP(text(t, i));
          if (UpnpCallback::IsWorkingIP(text(t, i))) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_TRUE(UpnpCallback::IsWorkingIP(shared));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kTexts; ++i) {
      // The last round removed the odd texts, so even i must be present and odd i absent. Each
      // text is then removed to leave the set empty.
      EXPECT_EQ(i % 2 == 0, UpnpCallback::IsWorkingIP(text(t, i))) << text(t, i);
      UpnpCallback::RemoveWorkingIP(text(t, i));
    }
  }
  // The shared text was never removed during the run, so one removal now must clear it.
  UpnpCallback::RemoveWorkingIP(shared);
  EXPECT_FALSE(UpnpCallback::IsWorkingIP(shared));
}

}  // namespace
}  // namespace buzz
