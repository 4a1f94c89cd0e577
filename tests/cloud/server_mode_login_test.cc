// A server-mode login with gateway discovery, end to end: desk_cloud_peer
// --discovery logs in to prosody on 127.0.0.1 as a desktop server and
// searches from the adapter 127.0.3.1 towards the scripted SSDP responder;
// the gateway's mapping runs through the scripted STUN server over TCP and
// the stand-in port-mapping program. The module under test in this process
// is the viewer's, which asks the desktop server for its address list.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/nt_api.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/desk_cloud_peer_process.h"
#include "tests/cloud/server_mode_support.h"
#include "tests/xmpp/prosody_fixture.h"
#include "xmpp/constants.h"

namespace {

using namespace cloud_test;
using server_mode_test::Field;
using server_mode_test::GatewayPeers;
using server_mode_test::MappedPorts;
using server_mode_test::StubProgram;
using server_mode_test::WaitUntil;
using test_support::child;

const char kDesk[] = "alice@vexa.test/zelserver:1";

std::string Dotted(uint32_t network_order) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &network_order, text, sizeof(text));
  return text;
}

// Runs in a child process whose public talk server is 127.0.0.1 from the
// start, with its own prosody.
TEST(ServerModeLoginTest, ThreadedDiscoveryAnswersWithTheAdapterAndItsMapping) {
  if (!RunInChildWith({"VEXA_XMPP_PUBLIC_TALK_SERVER=127.0.0.1"})) return;
  ASSERT_EQ("127.0.0.1", buzz::STR_PUBLIC_TALK_SERVER);
  // The settings reach desk_cloud_peer through its environment.
  GatewayPeers peers;
  ASSERT_TRUE(peers.Start("127.0.3.1 1"));
  StubProgram& stub = peers.stub;
  ScopedSettings& settings = stub.settings();
  SetLoopbackService(&settings);
  xmpp_test::ProsodyPeer::Options options;
  options.accounts = {{"alice", "alice-secret"}};
  xmpp_test::ProsodyPeer prosody(options);
  ASSERT_TRUE(prosody.ok());
  UseProsody(&settings, prosody);

  settings.Set("CLOUD_TCP_STUN_PORT", std::to_string(peers.stun_port));
  settings.Set("SSDP_GROUP", "127.0.0.1");
  settings.Set("SSDP_PORT", std::to_string(peers.ssdp_port));
  settings.Set("SSDP_ADAPTERS", "127.0.3.1");
  // Passes of 3 s: the gateway's record outlives its answer by 21 silent
  // passes, about a minute, so a slow machine has all the time it needs for
  // the mapping and the list query.
  settings.Set("SSDP_REPLY_WAIT_MS", "3000");

  StateRecorder states;
  nt_ctx* ctx = nullptr;
  // The module ends before the recorder its callback feeds, however the
  // test ends.
  struct Destroy {
    nt_ctx** ctx;
    ~Destroy() { nt_destroy(*ctx); }
  } destroy{&ctx};
  ASSERT_NO_FATAL_FAILURE(LoginAliceViewer(&ctx, &states, "alice-secret"));

  child desk;
  ASSERT_TRUE(StartDeskCloudPeer(&desk, prosody, "alice-secret", {"--jid", kDesk, "--discovery"}));
  // The NAT-level run, then the mapping.
  ASSERT_TRUE(WaitUntil([&] { return stub.Runs().size() == 2; }));

  UpnpAddressEntry entries[16];
  int length = 0;
  // The mapping joins the list once the discovery collects its binder, at
  // the end of a pass. The desktop server writes two lines for every query:
  // they are read as they come, so that its output never fills up and
  // holds its answers.
  ASSERT_TRUE(WaitUntil([&] {
    desk.drain(20);
    memset(entries, 0, sizeof(entries));
    length = sizeof(entries);
    return nt_request_upnp_list_multi(ctx, kDesk, entries, &length) == 0 &&
           length == 2 * static_cast<int>(sizeof(UpnpAddressEntry));
  }));
  std::vector<int> mapped = MappedPorts(&peers.stun);
  ASSERT_EQ(4u, mapped.size());
  EXPECT_EQ(GatewayPeers::kPublicIp, Dotted(entries[0].address));
  EXPECT_EQ(2, entries[0].type);
  EXPECT_EQ(mapped[1], entries[0].port);
  EXPECT_EQ(mapped[2], entries[0].video_port);
  EXPECT_EQ(mapped[3], entries[0].audio_port);
  EXPECT_EQ("127.0.3.1", Dotted(entries[1].address));
  EXPECT_EQ(0, entries[1].type);
  EXPECT_EQ(6783, entries[1].port);
  EXPECT_EQ(6784, entries[1].video_port);
  EXPECT_EQ(6785, entries[1].audio_port);
  EXPECT_EQ(1u, peers.responder.Events("search from=127.0.3.1:").size());

  // The logout ends every thread the login started.
  desk.send("quit");
  std::string after;
  ASSERT_TRUE(desk.wait_for("threads after=", kHangGuardMs, &after));
  EXPECT_EQ(0, desk.wait_exit(kHangGuardMs));
  std::string before;
  bool seen_before = false;
  // The before line came ahead of the login; it is among the lines read.
  for (const std::string& line : desk.seen())
    if (line.find("threads before=") == 0) {
      before = line;
      seen_before = true;
    }
  ASSERT_TRUE(seen_before);
  EXPECT_EQ(Field(before, "threads before"), Field(after, "threads after"));
}

}  // namespace
