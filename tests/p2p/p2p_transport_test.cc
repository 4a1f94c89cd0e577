// The P2P transport: its offer and answer elements, candidate elements
// written and checked, received transport elements handed to the channels,
// the unknown-channel error, and its channels' end with the transport.
#include "p2p/p2p_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/p2p_transport_channel.h"
#include "talk/base/thread.h"
#include "tests/p2p/fake_port_allocator.h"
#include "tests/p2p/port_test_util.h"
#include "tests/p2p/transport_test_util.h"
#include "tests/talk/base/net_peers.h"
#include "tests/session/product_log.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace cricket {
namespace {

using p2p_test::FakePortAllocator;
using p2p_test::TransportListener;

// Namespace that the offer and answer elements carry as xmlns, that the transport reports as
// type() and name(), and that each printed transport element declares.
const char kNs[] = "http://www.google.com/transport/p2p";

// Base candidate for the "rtp" channel the fixture creates; the checks in ParseCandidateChecks
// accept it unchanged, so each case there changes one attribute to trigger a single error. Its
// 16-character username is the longest accepted: 17 characters is refused as too long.
Candidate MakeCandidate() {
  Candidate c;
  c.name = "rtp";
  c.protocol = "udp";
  c.address = talk_base::SocketAddress(0xCB007105, 5000);  // 203.0.113.5
  c.preference = 1.0f;
  c.username = "abcdefghABCDEF01";
  return c;
}

// The element printed inside a transport element, as it travels.
std::string Wired(const buzz::XmlElement& elem) {
  // Candidate elements are written without their own xmlns, so the copy is wrapped in a transport
  // element to print as it travels, with the namespace declared once on the wrapper.
  buzz::XmlElement transport(kQnP2pTransport, true);
  transport.AddElement(new buzz::XmlElement(elem));
  return transport.ToString();
}

// The candidate element of the text, parsed.
std::unique_ptr<buzz::XmlElement> Parse(const std::string& text) {
  // Takes ownership of FromString's result; callers that may get bad text check it with
  // ASSERT_TRUE before use.
  return std::unique_ptr<buzz::XmlElement>(buzz::XmlElement::FromString(text));
}

class P2PTransportTest : public ::testing::Test {
 protected:
  // Signaling runs on thread_, with a null worker and the fake allocator. The "rtp" channel exists
  // from the start, so candidates naming "rtp" find a channel while any other name is refused as
  // unknown.
  P2PTransportTest()
      : transport_(new P2PTransport(&thread_, nullptr, &allocator_)),
        listener_(transport_.get()) {
    transport_->CreateChannel("rtp", "t");
  }

  // A wait of 0 means Get returns false once the queue is empty, so this dispatches what is
  // queued, including messages posted during dispatch, and never blocks.
  void Run() {
    talk_base::Message msg;
    while (thread_.Get(&msg, 0)) thread_.Dispatch(&msg);
  }
  P2PTransportChannel* Channel(const std::string& name) {
    return static_cast<P2PTransportChannel*>(transport_->GetChannel(name));
  }
  // A candidate element for the channel name with the attributes given
  // ("name=value" pairs replace or add; "name=" removes).
  std::unique_ptr<buzz::XmlElement> Element(
      const std::vector<std::pair<std::string, std::string>>& changes) {
    // Starting from a written candidate means every attribute the changes leave alone is one
    // ParseCandidate accepts.
    std::unique_ptr<buzz::XmlElement> elem(
        transport_->WriteCandidate(MakeCandidate()));
    for (const auto& change : changes) {
      buzz::QName name(true, "", change.first);
      // The value "-" clears the attribute; any other value, the empty string included, is set as
      // given.
      if (change.second == "-") {
        elem->ClearAttr(name);
      } else {
        elem->SetAttr(name, change.second);
      }
    }
    return elem;
  }

  talk_base::AutoThread thread_;
  FakePortAllocator allocator_;
  std::unique_ptr<P2PTransport> transport_;
  TransportListener listener_;
  // Empty iq passed as the stanza; ParseCandidate raises its errors to the listener only when a
  // stanza is given, as UnknownChannelGivesErrorElementAndProductLine shows with null.
  buzz::XmlElement stanza_{buzz::QName(true, "", "iq")};
};

TEST_F(P2PTransportTest, OfferAndAnswerElements) {
  // Offer and answer print the same empty element, so a transport answers with just what it
  // offers.
  std::unique_ptr<buzz::XmlElement> offer(transport_->CreateTransportOffer());
  EXPECT_EQ(std::string("<transport xmlns=\"") + kNs + "\"/>", offer->ToString());
  std::unique_ptr<buzz::XmlElement> answer(transport_->CreateTransportAnswer());
  EXPECT_EQ(offer->ToString(), answer->ToString());
  EXPECT_EQ(kNs, transport_->type());

  // An offer's contents are not checked (the <x/> child passes), but an answer with text or any
  // child element is refused.
  EXPECT_TRUE(transport_->OnTransportOffer(Parse(
      std::string("<transport xmlns=\"") + kNs + "\"><x/></transport>").get()));
  EXPECT_TRUE(transport_->OnTransportAnswer(answer.get()));
  EXPECT_FALSE(transport_->OnTransportAnswer(Parse(
      std::string("<transport xmlns=\"") + kNs + "\">text</transport>").get()));
  EXPECT_FALSE(transport_->OnTransportAnswer(Parse(
      std::string("<transport xmlns=\"") + kNs + "\"><x/></transport>").get()));
}

// What the session layer's manager offers the transport.
struct ManagerLike {
  // The transport constructor reads its signaling thread, worker thread and allocator through
  // these three accessors of the object it is given.
  talk_base::Thread* signaling_thread() { return signaling; }
  talk_base::Thread* worker_thread() { return worker; }
  PortAllocator* port_allocator() { return allocator; }
  talk_base::Thread* signaling;
  talk_base::Thread* worker;
  PortAllocator* allocator;
};

TEST_F(P2PTransportTest, MadeFromTheSessionManager) {
  talk_base::Thread worker;
  worker.Start();
  {
    ManagerLike manager{&thread_, &worker, &allocator_};
    P2PTransport transport(&manager);
    EXPECT_EQ(&thread_, transport.signaling_thread());
    EXPECT_EQ(&worker, transport.worker_thread());
    EXPECT_EQ(&allocator_, transport.port_allocator());
    EXPECT_EQ(kNs, transport.name());
  }
  worker.Stop();
  worker.Join();
}

// Attributes come in a fixed order: the seven required ones first, then password, type and
// network, each only when its field is non-empty.
TEST_F(P2PTransportTest, WriteCandidateAttributesInOrder) {
  std::unique_ptr<buzz::XmlElement> plain(
      transport_->WriteCandidate(MakeCandidate()));
  // Seven attributes, the optional ones left out when empty.
  EXPECT_EQ(std::string("<transport xmlns=\"") + kNs +
                "\"><candidate name=\"rtp\" address=\"203.0.113.5\" "
                "port=\"5000\" preference=\"1\" username=\"abcdefghABCDEF01\" "
                "protocol=\"udp\" generation=\"0\"/></transport>",
            Wired(*plain));

  Candidate full = MakeCandidate();
  full.preference = 0.9f;
  full.password = "pw";
  full.type = "stun";
  full.network_name = "eth0";
  full.generation = 3;
  full.protocol = "ssltcp";
  std::unique_ptr<buzz::XmlElement> elem(transport_->WriteCandidate(full));
  std::vector<std::string> names;
  for (const buzz::XmlAttr* a = elem->FirstAttr(); a; a = a->NextAttr())
    names.push_back(a->Name().LocalPart());
  EXPECT_EQ((std::vector<std::string>{"name", "address", "port", "preference",
                                      "username", "protocol", "generation",
                                      "password", "type", "network"}),
            names);
  // Preference prints in its shortest form: 1.0 gives "1" above, 0.9 gives "0.9".
  EXPECT_EQ("0.9", elem->Attr(QN_PREFERENCE));

  // Printed, parsed and read back, the candidate is the same.
  std::unique_ptr<buzz::XmlElement> wire(Parse(Wired(*elem)));
  // Reading the printed and reparsed element checks that every written field survives the text
  // round trip, generation 3 included.
  Candidate back;
  ASSERT_TRUE(transport_->ParseCandidate(&stanza_, wire->FirstElement(), &back));
  EXPECT_EQ(full.name, back.name);
  EXPECT_EQ(full.address, back.address);
  EXPECT_EQ(full.preference, back.preference);
  EXPECT_EQ(full.username, back.username);
  EXPECT_EQ(full.password, back.password);
  EXPECT_EQ(full.protocol, back.protocol);
  EXPECT_EQ(full.type, back.type);
  EXPECT_EQ(full.network_name, back.network_name);
  EXPECT_EQ(3u, back.generation);
}

struct ParseCase {
  std::vector<std::pair<std::string, std::string>> changes;
  // Null means ParseCandidate returns true and raises no error; otherwise the exact error text the
  // listener must receive once.
  const char* error;  // null: accepted
};

// Cases run in order against the same transport; the combined case shows the missing-attribute
// check runs before the channel lookup. An empty username is accepted, '+' and '/' count as
// allowed characters, and a hostname address reads as the zero address.
TEST_F(P2PTransportTest, ParseCandidateChecks) {
  const ParseCase cases[] = {
      {{}, nullptr},
      {{{"generation", "-"}}, "candidate missing required attribute"},
      {{{"username", "-"}}, "candidate missing required attribute"},
      {{{"preference", "-"}}, "candidate missing required attribute"},
      // The attribute check comes before the channel's.
      {{{"generation", "-"}, {"name", "nochannel"}},
       "candidate missing required attribute"},
      {{{"name", "nochannel"}}, "channel named in candidate does not exist"},
      {{{"address", "127.0.0.1"}}, "candidate has local IP address"},
      {{{"address", "relay.example.invalid"}}, "candidate has address of zero"},
      {{{"username", "abcdefghABCDEF012"}}, "candidate username is too long"},
      {{{"username", "ab-cd"}},
       "candidate username has non-base64 encoded characters"},
      {{{"username", ""}}, nullptr},
      {{{"username", "a+b/0123456789AZ"}}, nullptr},
      {{{"preference", "high"}, {"generation", "x"}}, nullptr},
  };
  for (const ParseCase& c : cases) {
    std::unique_ptr<buzz::XmlElement> elem = Element(c.changes);
    SCOPED_TRACE(elem->ToString());
    // Counting before each parse makes each case check only the error it raised itself.
    size_t errors = listener_.errors.size();
    Candidate candidate;
    bool ok = transport_->ParseCandidate(&stanza_, elem.get(), &candidate);
    EXPECT_EQ(c.error == nullptr, ok);
    if (c.error) {
      ASSERT_EQ(errors + 1, listener_.errors.size());
      EXPECT_EQ(c.error, listener_.errors.back());
    } else {
      EXPECT_EQ(errors, listener_.errors.size());
    }
  }
  // Numbers that do not start with a digit read as 0.
  Candidate candidate;
  std::unique_ptr<buzz::XmlElement> elem =
      Element({{"preference", "high"}, {"generation", "x"}});
  ASSERT_TRUE(transport_->ParseCandidate(&stanza_, elem.get(), &candidate));
  // "high" and "x" read as 0 rather than failing, so a malformed number still lets the candidate
  // through.
  EXPECT_EQ(0.0f, candidate.preference);
  EXPECT_EQ(0u, candidate.generation);
}

TEST_F(P2PTransportTest, UnknownChannelGivesErrorElementAndProductLine) {
  // ProductLog is created before the parse so it captures the product line the refusal writes.
  ProductLog log;
  std::unique_ptr<buzz::XmlElement> elem = Element({{"name", "video"}});
  Candidate candidate;
  EXPECT_FALSE(transport_->ParseCandidate(&stanza_, elem.get(), &candidate));
  ASSERT_EQ(1u, listener_.errors.size());
  // The error carries an extra element naming the unknown channel, in the transport's namespace,
  // that the peer can read back in OnTransportError.
  std::unique_ptr<buzz::XmlElement> extra(Parse(listener_.error_extras[0]));
  ASSERT_TRUE(extra);
  EXPECT_EQ(kQnP2pUnknownChannelName, extra->Name());
  EXPECT_EQ("video", extra->Attr(buzz::QN_NAME));
  EXPECT_EQ(1, log.Count("0xa2000007:channel named in candidate does not exist"));

  // Without a stanza (the channel's own reading) nothing is raised.
  EXPECT_FALSE(transport_->ParseCandidate(nullptr, elem.get(), &candidate));
  EXPECT_EQ(1u, listener_.errors.size());
}

// A second channel is created so each candidate must reach the channel its name attribute gives.
TEST_F(P2PTransportTest, TransportMessageForwardsCandidatesToChannels) {
  transport_->CreateChannel("video", "t");
  Candidate second = MakeCandidate();
  second.name = "video";
  second.address.SetPort(6000);
  std::unique_ptr<buzz::XmlElement> first(
      transport_->WriteCandidate(MakeCandidate()));
  std::unique_ptr<buzz::XmlElement> other(transport_->WriteCandidate(second));
  std::string text = std::string("<transport xmlns=\"") + kNs + "\">" +
                     first->ToString() + "<unknown/>text" + other->ToString() +
                     "</transport>";
  // Children that are not candidate elements, like <unknown/> and the text, are skipped.
  // Candidates reach their channels through posted messages, so Run must dispatch before the
  // channels show them.
  EXPECT_TRUE(transport_->OnTransportMessage(Parse(text).get(), &stanza_));
  Run();
  ASSERT_EQ(1u, Channel("rtp")->remote_candidates().size());
  ASSERT_EQ(1u, Channel("video")->remote_candidates().size());
  EXPECT_EQ(6000, Channel("video")->remote_candidates()[0].address.port());
  EXPECT_TRUE(listener_.errors.empty());
}

// Processing stops at the first refused candidate: ok reaches "rtp", stray raises one error, and
// late (port 7000) is never read although its channel exists, so "rtp" ends with one candidate on
// port 5000.
TEST_F(P2PTransportTest, RefusedCandidateEndsTheTransportMessage) {
  Candidate ok = MakeCandidate();
  Candidate stray = MakeCandidate();
  stray.name = "video";  // no such channel here
  Candidate late = MakeCandidate();
  late.address.SetPort(7000);
  std::unique_ptr<buzz::XmlElement> a(transport_->WriteCandidate(ok));
  std::unique_ptr<buzz::XmlElement> b(transport_->WriteCandidate(stray));
  std::unique_ptr<buzz::XmlElement> c(transport_->WriteCandidate(late));
  std::string text = std::string("<transport xmlns=\"") + kNs + "\">" +
                     a->ToString() + b->ToString() + c->ToString() +
                     "</transport>";
  // The refused candidate makes the whole transport message return false.
  EXPECT_FALSE(transport_->OnTransportMessage(Parse(text).get(), &stanza_));
  Run();
  ASSERT_EQ(1u, Channel("rtp")->remote_candidates().size());
  EXPECT_EQ(5000, Channel("rtp")->remote_candidates()[0].address.port());
  EXPECT_EQ(std::vector<std::string>{"channel named in candidate does not exist"},
            listener_.errors);
}

TEST_F(P2PTransportTest, UnknownChannelErrorFromPeer) {
  buzz::XmlElement sent(buzz::QName(true, "", "iq"));
  // Builds an unknown-channel error element, with or without the name attribute.
  auto error = [](const std::string& name, bool with_name) {
    buzz::XmlElement* e = new buzz::XmlElement(kQnP2pUnknownChannelName);
    if (with_name) e->SetAttr(buzz::QN_NAME, name);
    return std::unique_ptr<buzz::XmlElement>(e);
  };
  // OnTransportError returns true for every case here. A name for which no channel exists, a
  // missing name and an element of another name all leave the channels alone; only an
  // unknown-channel error naming an existing channel reports that channel as gone.
  EXPECT_TRUE(transport_->OnTransportError(&sent, error("video", true).get()));
  EXPECT_TRUE(transport_->OnTransportError(&sent, error("rtp", false).get()));
  buzz::XmlElement other(buzz::QName(true, kNs, "other"));
  other.SetAttr(buzz::QN_NAME, "rtp");
  EXPECT_TRUE(transport_->OnTransportError(&sent, &other));
  EXPECT_TRUE(listener_.gone.empty());
  EXPECT_TRUE(transport_->OnTransportError(&sent, error("rtp", true).get()));
  EXPECT_EQ(std::vector<std::string>{"rtp"}, listener_.gone);
}

// Channel elements leave as one transport element per flush, with the
// transport's xmlns attribute.
TEST_F(P2PTransportTest, ChannelElementsBatchIntoOneTransportElement) {
  P2PTransportChannel* channel = Channel("rtp");
  // ConnectChannels and then OnSignalingReady, each followed by Run, bring the allocator its
  // single session for the "rtp" channel; the candidates below are signalled through that session.
  transport_->ConnectChannels();
  Run();
  transport_->OnSignalingReady();
  Run();
  ASSERT_EQ(1u, allocator_.sessions.size());
  Candidate one = MakeCandidate();
  Candidate two = MakeCandidate();
  two.address.SetPort(5001);
  // A relay candidate whose user name (the relay service's) does not fit a
  // candidate element: the peer would refuse the whole element, so only
  // this one stays back, and its user name stays out of the log.
  Candidate relay = MakeCandidate();
  relay.type = "relay";
  relay.username = "RelayUserNameLonger";
  relay.address.SetPort(5002);
  net_test::LogCapture capture;
  ProductLog log;
  // All three candidates come in one signal, so the two that fit leave together in a single
  // message holding one transport element.
  allocator_.sessions[0]->SignalCandidatesReady(allocator_.sessions[0],
                                                {one, relay, two});
  Run();
  std::string logged = capture.Finish();
  // The relay username must appear neither in the captured log nor in any product log line.
  EXPECT_EQ(std::string::npos, logged.find(relay.username));
  for (const std::string& line : log.Lines())
    EXPECT_EQ(std::string::npos, line.find(relay.username)) << line;
  ASSERT_EQ(1u, listener_.messages.size());
  ASSERT_EQ(1u, listener_.messages[0].size());
  std::unique_ptr<buzz::XmlElement> sent(Parse(listener_.messages[0][0]));
  ASSERT_TRUE(sent);
  EXPECT_EQ(kQnP2pTransport, sent->Name());
  EXPECT_EQ(kNs, sent->Attr(buzz::QN_XMLNS));
  int candidates = 0;
  for (const buzz::XmlElement* e = sent->FirstNamed(kQnP2pCandidate); e;
       e = e->NextNamed(kQnP2pCandidate))
    ++candidates;
  // Only one and two are counted; the relay candidate, port 5002, is missing from the sent text
  // entirely.
  EXPECT_EQ(2, candidates);
  EXPECT_EQ(std::string::npos, listener_.messages[0][0].find("5002"));
  // Dropping a candidate leaves the channel in place under its name.
  EXPECT_EQ(channel, transport_->GetChannel("rtp"));
}

// The transport has a real worker thread, so channel work runs there while the test waits on
// signaling.
TEST(P2PTransportThreadedTest, DestructionEndsChannelsOnTheWorker) {
  talk_base::AutoThread signaling;
  talk_base::Thread worker;
  worker.Start();
  FakePortAllocator allocator;
  {
    P2PTransport transport(&signaling, &worker, &allocator);
    TransportListener listener(&transport);
    transport.CreateChannel("rtp", "t");
    transport.CreateChannel("video", "t");
    transport.ConnectChannels();
    // Each channel asks for signalling once it connects.
    ASSERT_TRUE(p2p_test::RunUntil(&signaling,
                                   [&] { return listener.requests == 2; },
                                   p2p_test::kHangGuardMs));
    transport.OnSignalingReady();
    // One allocator session is created per channel once signalling is ready.
    ASSERT_TRUE(p2p_test::RunUntil(
        &signaling, [&] { return allocator.created == 2; },
        p2p_test::kHangGuardMs));
  }
  // The channels deleted their sessions on the worker, before the
  // transport's destructor returned.
  EXPECT_TRUE(allocator.sessions.empty());
  // Both sessions were deleted on the worker, recorded by the fake allocator as the thread each
  // deletion ran on.
  ASSERT_EQ(2u, allocator.deleted_on.size());
  EXPECT_EQ(&worker, allocator.deleted_on[0]);
  EXPECT_EQ(&worker, allocator.deleted_on[1]);
  worker.Stop();
  worker.Join();
}

}  // namespace
}  // namespace cricket
