// The presence, device-status and keep-alive stanzas: what is read from a
// presence, what goes on the wire, and the tasks under a logged-in client
// over an in-memory socket.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/device_status_out_task.h"
#include "cloud/package_sender_task.h"
#include "cloud/presence_out_task.h"
#include "cloud/presence_push_task.h"
#include "tests/xmpp/client_harness.h"
#include "xmpp/xml_element.h"

namespace buzz {
namespace {

// The caps node that every expected out stanza carries, and the node a pushed presence must name
// for caps_node to be set.
const char kCaps[] = "http://www.google.com/xmpp/client/caps";

// Parses the text and hands the element to FromStanza; the element is freed on return, and the
// Status is used after that.
Status Read(const std::string& xml) {
  std::unique_ptr<XmlElement> stanza(XmlElement::FromString(xml));
  EXPECT_TRUE(stanza != nullptr) << xml;
  return PresencePushTask::FromStanza(stanza.get());
}

// The stanza as the stream prints it (jabber:client is the default
// namespace there), with the time stamp replaced by '#'.
std::string Printed(XmlElement* element) {
  // Takes the element that TranslateStatus returns, so each call frees it.
  std::unique_ptr<XmlElement> owned(element);
  // Prefix and namespace pairs: the empty prefix bound to jabber:client makes it the default, so
  // the printed presence has no xmlns of its own; 2 is the array's length.
  const std::string predeclared[] = {"", "jabber:client"};
  std::ostringstream out;
  owned->Print(&out, predeclared, 2);
  std::string text = out.str();
  // "stamp=" and 17 characters: eight digits, "T", then "hh:mm:ss".
  size_t at = text.find("stamp=\"");
  // The at index points at the s of stamp=", so the value starts at at + 7, T sits at at + 15 and
  // the closing quote at at + 24; the size check keeps both indexes in range, and a stamp of any
  // other shape is left as it is.
  if (at != std::string::npos && text.size() > at + 24 && text[at + 15] == 'T' &&
      text[at + 24] == '"')
    text.replace(at + 7, 17, "#");
  return text;
}

// Show values the cases expect: no show, an empty show or an unknown word give 5, xa 2, away 3,
// dnd 4 and chat 6. An unavailable presence gives 0 and drops its caps. A priority is read from
// its leading digits after blanks (" 12abc" is 12), a word gives 0 and a sign is kept. An ext name
// counts only when it is whole (share-v1x sets nothing). With a tab between two names, voice is
// found and share is not. A foreign node is known but gives no version.
TEST(PresencePushTaskTest, ReadsThePresenceIntoAStatus) {
  struct Case {
    const char* xml;
    bool available;
    int show;
    int priority;
    const char* status;
    bool caps_known, caps_node;
    const char* version;
    bool voice, share;
  } cases[] = {
      {"<presence xmlns='jabber:client' from='a@b.c/zel' type='unavailable'>"
       "<show>dnd</show><c xmlns='http://jabber.org/protocol/caps' node='x' ver='v'/></presence>",
       false, 0, 0, "", false, false, "", false, false},
      {"<presence xmlns='jabber:client' from='a@b.c/r'/>", true, 5, 0, "", false, false, "",
       false, false},
      {"<presence xmlns='jabber:client'><show/></presence>", true, 5, 0, "", false, false, "",
       false, false},
      {"<presence xmlns='jabber:client'><show>away</show></presence>", true, 3, 0, "", false,
       false, "", false, false},
      {"<presence xmlns='jabber:client'><show>xa</show></presence>", true, 2, 0, "", false,
       false, "", false, false},
      {"<presence xmlns='jabber:client'><show>dnd</show></presence>", true, 4, 0, "", false,
       false, "", false, false},
      {"<presence xmlns='jabber:client'><show>chat</show></presence>", true, 6, 0, "", false,
       false, "", false, false},
      {"<presence xmlns='jabber:client'><show>sleeping</show></presence>", true, 5, 0, "", false,
       false, "", false, false},
      {"<presence xmlns='jabber:client'><priority> 12abc</priority><status>hi</status>"
       "</presence>",
       true, 5, 12, "hi", false, false, "", false, false},
      {"<presence xmlns='jabber:client'><priority>high</priority></presence>", true, 5, 0, "",
       false, false, "", false, false},
      {"<presence xmlns='jabber:client'><priority>-3</priority></presence>", true, 5, -3, "",
       false, false, "", false, false},
      {"<presence xmlns='jabber:client'><c xmlns='http://jabber.org/protocol/caps' "
       "node='http://www.google.com/xmpp/client/caps' ver='DESK-1' "
       "ext='share-v1 voice-v1'/></presence>",
       true, 5, 0, "", true, true, "DESK-1", true, true},
      {"<presence xmlns='jabber:client'><c xmlns='http://jabber.org/protocol/caps' "
       "node='http://www.google.com/xmpp/client/caps' ver='D' ext='share-v1x'/></presence>",
       true, 5, 0, "", true, true, "D", false, false},
      {"<presence xmlns='jabber:client'><c xmlns='http://jabber.org/protocol/caps' "
       "node='http://www.google.com/xmpp/client/caps' ver='D' "
       "ext='xshare-v1 share-v1&#9;voice-v1'/></presence>",
       true, 5, 0, "", true, true, "D", true, false},
      {"<presence xmlns='jabber:client'><c xmlns='http://jabber.org/protocol/caps' "
       "node='http://example.org/caps' ver='D' ext='share-v1'/></presence>",
       true, 5, 0, "", true, false, "", false, false},
  };
  // Each case also expects roster to be set, whatever the presence says.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    Status s = Read(c.xml);
    EXPECT_EQ(c.available, s.available);
    EXPECT_EQ(c.show, s.show);
    EXPECT_EQ(c.priority, s.priority);
    EXPECT_EQ(c.status, s.status);
    EXPECT_EQ(c.caps_known, s.caps_known);
    EXPECT_EQ(c.caps_node, s.caps_node);
    EXPECT_EQ(c.version, s.version);
    EXPECT_EQ(c.voice, s.voice);
    EXPECT_EQ(c.share, s.share);
    EXPECT_TRUE(s.roster);
  }
  // The node and domain come back lower-cased while the resource keeps its case, and the delay
  // stamp is copied without change.
  Status from = Read("<presence xmlns='jabber:client' from='Desk@Vexa.Test/zelA:1'>"
                     "<x xmlns='jabber:x:delay' stamp='20261213T20:58:41'/></presence>");
  EXPECT_EQ("desk@vexa.test/zelA:1", from.jid.ToString());
  EXPECT_EQ("20261213T20:58:41", from.delay_stamp);
  EXPECT_EQ("", Read("<presence xmlns='jabber:client'/>").jid.ToString());
}

// Texts are cut to at most 300 bytes, then back to the start of a UTF-8 character. In the split
// case, keeping 300 bytes would end after two of the three bytes at 298, so 298 bytes remain.
TEST(PresencePushTaskTest, CutsLongStatusTextsAtACharacterStart) {
  std::string ascii(301, 'a');
  EXPECT_EQ(std::string(300, 'a'), PresencePushTask::CutStatusText(ascii));
  EXPECT_EQ(std::string(300, 'a'), PresencePushTask::CutStatusText(std::string(300, 'a')));
  // A three-byte character at 298: bytes 299 and 300 continue it.
  std::string split = std::string(298, 'a') + "\xe2\x82\xac" + "tail";
  EXPECT_EQ(std::string(298, 'a'), PresencePushTask::CutStatusText(split));
  // No character starts anywhere up to 300.
  std::string continuation(310, '\x80');
  // Continuation bytes only: the cut backs up past byte 0 and nothing is left.
  EXPECT_EQ("", PresencePushTask::CutStatusText(continuation));
}

// An online status writes no show element, an empty status element, the priority always, and the
// caps element only when caps_known is set. The delay stamp is taken when the stanza is built,
// hence the '#' in the expected text.
TEST(PresenceOutTaskTest, WritesTheStatusAsAPresence) {
  Status own;
  own.available = true;
  own.show = Status::SHOW_ONLINE;
  own.caps_known = own.caps_node = true;
  own.version = "zedID DuzovAve";
  EXPECT_EQ("<presence><status/><priority>0</priority>"
            "<c xmlns=\"http://jabber.org/protocol/caps\" node=\"" + std::string(kCaps) +
                "\" ver=\"zedID DuzovAve\" ext=\"\"/>"
                "<x xmlns=\"jabber:x:delay\" stamp=\"#\"/></presence>",
            Printed(PresenceOutTask::TranslateStatus(own)));

  Status away = own;
  away.show = Status::SHOW_AWAY;
  away.priority = -2;
  away.status = "out";
  away.voice = true;
  // Each extension is added with a leading blank, so voice alone gives " voice-v1" and neither
  // gives an empty ext.
  EXPECT_EQ("<presence><show>away</show><status>out</status>"
            "<priority>-2</priority><c xmlns=\"http://jabber.org/protocol/caps\" node=\"" +
                std::string(kCaps) + "\" ver=\"zedID DuzovAve\" ext=\" voice-v1\"/>"
                "<x xmlns=\"jabber:x:delay\" stamp=\"#\"/></presence>",
            Printed(PresenceOutTask::TranslateStatus(away)));

  // SHOW_NONE is written as away; these statuses leave caps_known unset, so no c element appears.
  struct Show {
    int show;
    const char* text;
  } shows[] = {{Status::SHOW_DND, "dnd"}, {Status::SHOW_CHAT, "chat"},
               {Status::SHOW_XA, "xa"},   {Status::SHOW_NONE, "away"}};
  for (const Show& s : shows) {
    Status status;
    status.available = true;
    status.show = s.show;
    EXPECT_EQ(std::string("<presence><show>") + s.text +
                  "</show><status/><priority>0</priority>"
                  "<x xmlns=\"jabber:x:delay\" stamp=\"#\"/></presence>",
              Printed(PresenceOutTask::TranslateStatus(status)));
  }
  // An unavailable status writes only the type attribute: no status, priority, caps or stamp.
  Status gone = own;
  gone.available = false;
  EXPECT_EQ("<presence type=\"unavailable\"/>",
            Printed(PresenceOutTask::TranslateStatus(gone)));
}

TEST(DeviceStatusOutTaskTest, WritesTheDeviceAttributesInOrder) {
  // The five fields fill devicetype, devicename, ver, ip and upnp in that order; ext is always
  // share-v1.
  DeviceStatus device{"DuzovAve", "PC-1", "PC-1", "", "false"};
  EXPECT_EQ("<presence><c xmlns=\"http://jabber.org/protocol/caps\" "
            "node=\"" + std::string(kCaps) + "\" devicetype=\"DuzovAve\" devicename=\"PC-1\" "
            "ver=\"PC-1\" ip=\"\" upnp=\"false\" ext=\"share-v1\"/></presence>",
            Printed(DeviceStatusOutTask::TranslateStatus(device)));
}

// Tasks under a client logged in over the in-memory socket.
class StanzaTaskTest : public ::testing::Test, public sigslot::has_slots {
 public:
  // Collects each status the push task signals, in arrival order; has_slots lets the signal
  // connect to it.
  void OnStatus(const Status& status) { statuses.push_back(status); }

 protected:
  // Each test logs in first, so the tasks start under a client that can write to the socket.
  void SetUp() override { h.LogIn(); }

  ClientHarness h;
  std::vector<Status> statuses;
};

// Send before Start returns OK and replaces the stanza built so far, so only the last one goes
// out: the unavailable presence and device type A never reach the wire.
TEST_F(StanzaTaskTest, OutTasksSendTheLastStanzaBuiltBeforeTheStart) {
  PresenceOutTask* presence = new PresenceOutTask(h.client);
  Status first;
  first.available = false;
  Status second;
  second.available = true;
  second.show = Status::SHOW_DND;
  EXPECT_EQ(XMPP_RETURN_OK, presence->Send(first));
  EXPECT_EQ(XMPP_RETURN_OK, presence->Send(second));
  presence->Start();

  DeviceStatusOutTask* device = new DeviceStatusOutTask(h.client);
  EXPECT_EQ(XMPP_RETURN_OK, device->Send(DeviceStatus{"A", "n", "n", "1.2.3.4", "false"}));
  EXPECT_EQ(XMPP_RETURN_OK, device->Send(DeviceStatus{"B", "n", "n", "1.2.3.4", "false"}));
  device->Start();
  h.runner.RunTasks();

  const std::string& out = h.socket->written;
  EXPECT_EQ(std::string::npos, out.find("unavailable"));
  EXPECT_NE(std::string::npos, out.find("<show>dnd</show>"));
  EXPECT_EQ(std::string::npos, out.find("devicetype=\"A\""));
  EXPECT_NE(std::string::npos, out.find("devicetype=\"B\""));
}

TEST_F(StanzaTaskTest, KeepAliveStanzas) {
  // MakeStanza must come before Start; the ping is an iq get whose id is the task's own id, and
  // the device name does not appear in it.
  PackageSenderTask* ping = new PackageSenderTask(h.client, "PC-1", PackageSenderTask::KIND_PING);
  ping->MakeStanza();
  std::string id = ping->task_id();
  ping->Start();
  h.runner.RunTasks();
  EXPECT_EQ("<iq type=\"get\" id=\"" + id + "\"><ping xmlns=\"urn:xmpp:ping\"/></iq>",
            h.socket->written);

  h.socket->written.clear();
  // The heartbeat is a presence whose caps ver is the device name, with share-v1 as ext.
  PackageSenderTask* beat =
      new PackageSenderTask(h.client, "PC-1", PackageSenderTask::KIND_HEART_BEAT);
  beat->MakeStanza();
  beat->Start();
  h.runner.RunTasks();
  EXPECT_EQ("<presence><c xmlns=\"http://jabber.org/protocol/caps\" node=\"" +
                std::string(kCaps) + "\" ver=\"PC-1\" ext=\"share-v1\"/></presence>",
            h.socket->written);

  // Another kind builds nothing, and the task fails instead of sending.
  h.socket->written.clear();
  // Kind 7 is neither a ping nor a heartbeat, so MakeStanza leaves stanza() null and nothing is
  // written.
  PackageSenderTask* other = new PackageSenderTask(h.client, "PC-1", 7);
  other->MakeStanza();
  EXPECT_EQ(nullptr, other->stanza());
  other->Start();
  h.runner.RunTasks();
  EXPECT_EQ("", h.socket->written);
}

// Of the four stanzas delivered, the subscribe presence and the message are not taken, so two
// statuses are signalled: available and then unavailable, each with the sender's jid.
TEST_F(StanzaTaskTest, PushTaskTakesAvailableAndUnavailablePresencesOnly) {
  PresencePushTask* push = new PresencePushTask(h.client);
  push->SignalStatusUpdate.connect(this, &StanzaTaskTest::OnStatus);
  push->Start();
  h.runner.RunTasks();
  h.socket->Deliver(
      "<presence from='desk@vexa.test/zelA:1'><c xmlns='http://jabber.org/protocol/caps' "
      "node='http://www.google.com/xmpp/client/caps' ver='DESK' ext='share-v1'/></presence>"
      "<presence from='eve@other.test' type='subscribe'/>"
      "<presence from='desk@vexa.test/zelA:1' type='unavailable'/>"
      "<message from='desk@vexa.test/zelA:1'><body>x</body></message>");
  h.runner.RunTasks();
  ASSERT_EQ(2u, statuses.size());
  EXPECT_TRUE(statuses[0].available);
  EXPECT_EQ("DESK", statuses[0].version);
  EXPECT_TRUE(statuses[0].share);
  EXPECT_FALSE(statuses[1].available);
  EXPECT_EQ("desk@vexa.test/zelA:1", statuses[1].jid.ToString());
}

}  // namespace
}  // namespace buzz
