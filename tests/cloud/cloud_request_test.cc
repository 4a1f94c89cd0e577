// Requests to desktop servers through the C interface against prosody on
// 127.0.0.1: desk_cloud_peer plays the desktop servers (the module in the
// server mode, answering from the addresses it is given) and a spoofing
// resource of the same account; the module under test is the viewer's.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/nt_api.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/desk_cloud_peer_process.h"
#include "tests/cloud/prosody_viewer.h"
#include "tests/xmpp/prosody_fixture.h"
#include "xmpp/constants.h"

namespace {

using namespace cloud_test;
using test_support::child;

const char kDesk[] = "alice@vexa.test/zelserver:1";
const char kSpoofer[] = "alice@vexa.test/zelspoof:1";
// A resource that is not online: nothing ever answers it.
const char kGone[] = "alice@vexa.test/zelgone:1";
const char kAnswerLine[] = "answer to=alice@vexa.test/rizizedu";

std::string Dotted(uint32_t network_order) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &network_order, text, sizeof(text));
  return text;
}

// The "ms=" stamp of a peer's answer line on this machine's steady clock.
clock_type::time_point AnswerTime(const std::string& line) {
  size_t at = line.find(" ms=");
  long long ms = at == std::string::npos ? 0 : std::stoll(line.substr(at + 4));
  return clock_type::time_point(std::chrono::milliseconds(ms));
}

void ExpectEntry(const UpnpAddressEntry& entry, const char* host, int type, int port, int video,
                 int audio) {
  EXPECT_EQ(host, Dotted(entry.address));
  EXPECT_EQ(type, entry.type);
  EXPECT_EQ(port, entry.port);
  EXPECT_EQ(video, entry.video_port);
  EXPECT_EQ(audio, entry.audio_port);
}

bool AllZero(const void* bytes, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The viewer's module logged in (ProsodyViewerTest); desk_cloud_peer
// plays the desktop servers.
class CloudRequestTest : public ProsodyViewerTest {
 protected:
  // The tests change these limits while the module's threads read the
  // environment: a variable that exists already is replaced in place,
  // whereas adding one may move the whole environment under a reader.
  void BeforeLogin() override {
    settings_.Set("CLOUD_INFO_WAIT_MS", "20000");
    settings_.Set("CLOUD_UPNP_LIST_WAIT_MS", "20000");
  }
  // A desktop server answering with the addresses given.
  void StartDesk(child* desk, const char* jid, std::vector<std::string> args) {
    ASSERT_TRUE(StartDeskPeer(desk, jid, args));
  }
};

TEST_F(CloudRequestTest, ThreadedInfoRequestTakesTheAskedDesktopServersAnswerOnly) {
  if (!in_child_) return;
  child desk, spoofer;
  StartDesk(&desk, kDesk, {"--address", "127.0.0.1:7001:7002:7003", "--address", "10.1.2.3:6783",
                           "--answer-delay-ms", "800"});
  // Another resource of the account answers, unasked, all the time.
  ASSERT_TRUE(StartDeskCloudPeer(&spoofer, *prosody_, "alice-secret",
                                 {"--jid", kSpoofer, "--spoof-to", kViewer, "--spoof-ms", "20",
                                  "--spoof-mask", "1", "--address", "10.66.66.66:1"}));
  ASSERT_TRUE(spoofer.wait_for("spoofed to=" + std::string(kViewer), kHangGuardMs));

  // A long limit: only the answer can end the wait before half of it.
  const int kLimitMs = 20000;
  settings_.Set("CLOUD_INFO_WAIT_MS", std::to_string(kLimitMs));
  ASSERT_EQ(0u, nt_request_info(ctx_, kDesk, 3));
  clock_type::time_point returned = clock_type::now();
  std::string line;
  ASSERT_TRUE(desk.wait_for(kAnswerLine, kHangGuardMs, &line));
  EXPECT_NE(std::string::npos, line.find("query=1 mask=3 entries=2")) << line;
  EXPECT_LT(MsSince(AnswerTime(line), returned), kLimitMs / 2) << line;
  // The desktop server repeats the mask it was asked with.
  EXPECT_EQ(3u, ctx_->server_options);
  EXPECT_STREQ("127.0.0.1", ctx_->peer_address);
  EXPECT_EQ(7001, ctx_->peer_port);
  EXPECT_EQ(7002, ctx_->peer_video_port);
  EXPECT_EQ(7003, ctx_->peer_audio_port);
  ExpectEntry(ctx_->upnp_list[0], "127.0.0.1", 0, 7001, 7002, 7003);
  ExpectEntry(ctx_->upnp_list[1], "10.1.2.3", 0, 6783, 6784, 6785);
  EXPECT_TRUE(AllZero(&ctx_->upnp_list[2], sizeof(ctx_->upnp_list) - 2 * sizeof(UpnpAddressEntry)));

  // Nobody answers: the empty answer after the limit, nothing of the last.
  settings_.Set("CLOUD_INFO_WAIT_MS", "1500");
  clock_type::time_point asked = clock_type::now();
  ASSERT_EQ(0u, nt_request_info(ctx_, kGone, 3));
  EXPECT_GE(MsSince(asked, clock_type::now()), 1500);
  EXPECT_EQ(0u, ctx_->server_options);
  char empty_address[sizeof(ctx_->peer_address)] = "0.0.0.0";
  EXPECT_EQ(0, memcmp(empty_address, ctx_->peer_address, sizeof(empty_address)));
  EXPECT_EQ(0, ctx_->peer_port);
  EXPECT_EQ(0, ctx_->peer_video_port);
  EXPECT_EQ(0, ctx_->peer_audio_port);
  EXPECT_TRUE(AllZero(ctx_->upnp_list, sizeof(ctx_->upnp_list)));

  // The single address-list request is answered too (no mask comes back).
  settings_.Set("CLOUD_UPNP_LIST_WAIT_MS", "20000");
  ASSERT_EQ(0u, nt_request_upnp_list(ctx_, kDesk));
  ASSERT_TRUE(desk.wait_for(kAnswerLine, kHangGuardMs, &line));
  EXPECT_NE(std::string::npos, line.find("query=0")) << line;
  EXPECT_NE(std::string::npos, line.find("entries=2")) << line;
  EXPECT_STREQ("127.0.0.1", ctx_->peer_address);
  EXPECT_EQ(0u, ctx_->server_options);
  for (const std::string& seen : desk.drain(200))
    EXPECT_EQ(std::string::npos, seen.find("asked")) << seen;
}

TEST_F(CloudRequestTest, ThreadedPerJidRequestsOneAtATimePerDesktopServer) {
  if (!in_child_) return;
  child desk, empty;
  // Each answer waits until the test lets it go.
  std::vector<std::string> twenty = {"--answer-hold", "--address", "127.0.0.1:7001:7002:7003"};
  for (int i = 1; i < 20; ++i) {
    twenty.push_back("--address");
    twenty.push_back("10.0.2." + std::to_string(i) + ":6783");
  }
  StartDesk(&desk, kDesk, twenty);
  const char kEmptyDesk[] = "alice@vexa.test/zelempty:1";
  StartDesk(&empty, kEmptyDesk, {"--no-address"});
  settings_.Set("CLOUD_UPNP_LIST_WAIT_MS", "20000");

  UpnpAddressEntry entries[20];
  int length = static_cast<int>(sizeof(entries));
  uint32_t first = 1;
  std::thread asking([&] { first = nt_request_upnp_list_multi(ctx_, kDesk, entries, &length); });
  // While that query runs a second one for the JID is refused at once.
  ASSERT_TRUE(desk.wait_for("asked from=" + std::string(kViewer) + " query=0", kHangGuardMs));
  UpnpAddressEntry other[4];
  int other_length = static_cast<int>(sizeof(other));
  EXPECT_EQ(ERROR_API_QUERY_RUNNING, nt_request_upnp_list_multi(ctx_, kDesk, other, &other_length));
  EXPECT_EQ(0, other_length);
  desk.send("release-answer");
  asking.join();
  ASSERT_EQ(0u, first);
  ASSERT_EQ(static_cast<int>(sizeof(entries)), length);
  ExpectEntry(entries[0], "127.0.0.1", 0, 7001, 7002, 7003);
  ExpectEntry(entries[19], "10.0.2.19", 0, 6783, 6784, 6785);

  // Into the context record: the first 16 entries.
  desk.send("release-answer");
  ASSERT_EQ(0u, nt_request_upnp_list_ctx(ctx_, kDesk));
  ExpectEntry(ctx_->upnp_list[15], "10.0.2.15", 0, 6783, 6784, 6785);
  // The refused request sent nothing: the desktop server was asked twice.
  int asks = 0, answers = 0;
  for (const std::string& seen : desk.drain(500)) {
    asks += seen.find("asked") != std::string::npos;
    answers += seen.find("answer") != std::string::npos;
  }
  EXPECT_EQ(1, asks);
  EXPECT_EQ(2, answers);

  // An empty answer ends the wait long before the limit, in a buffer too
  // small for one entry: nothing copied, and the record's list cleared.
  clock_type::time_point asked = clock_type::now();
  length = sizeof(UpnpAddressEntry) - 1;
  ASSERT_EQ(0u, nt_request_upnp_list_multi(ctx_, kEmptyDesk, entries, &length));
  EXPECT_LT(MsSince(asked, clock_type::now()), 10000);
  EXPECT_EQ(0, length);
  EXPECT_TRUE(AllZero(ctx_->upnp_list, sizeof(ctx_->upnp_list)));
  ASSERT_TRUE(empty.wait_for("entries=0", kHangGuardMs));
  // Without a buffer the record's list stays as it is.
  memset(ctx_->upnp_list, 0xab, sizeof(ctx_->upnp_list));
  length = sizeof(entries);
  ASSERT_EQ(0u, nt_request_upnp_list_multi(ctx_, kEmptyDesk, nullptr, &length));
  EXPECT_EQ(0, length);
  EXPECT_EQ(0xab, reinterpret_cast<unsigned char*>(ctx_->upnp_list)[0]);

  // Nobody answers: nothing after the limit.
  settings_.Set("CLOUD_UPNP_LIST_WAIT_MS", "1500");
  length = sizeof(entries);
  ASSERT_EQ(0u, nt_request_upnp_list_multi(ctx_, kGone, entries, &length));
  EXPECT_EQ(0, length);
}

TEST_F(CloudRequestTest, RequestsForNoJidAreRefusedBeforeAnythingIsSent) {
  if (!in_child_) return;
  std::string too_long = "alice@vexa.test/zel" + std::string(4000, 'x');
  for (const char* jid : {static_cast<const char*>(nullptr), "", "alice@/zelserver:1",
                          too_long.c_str()}) {
    SCOPED_TRACE(jid != nullptr ? std::string(jid).substr(0, 30) : "null");
    EXPECT_EQ(ERROR_API_BAD_JID, nt_request_info(ctx_, jid, 3));
    EXPECT_EQ(ERROR_API_BAD_JID, nt_request_upnp_list(ctx_, jid));
    UpnpAddressEntry entries[2];
    int length = static_cast<int>(sizeof(entries));
    EXPECT_EQ(ERROR_API_BAD_JID, nt_request_upnp_list_multi(ctx_, jid, entries, &length));
    EXPECT_EQ(0, length);
  }
  nt_logout(ctx_);
  ASSERT_TRUE(states_.WaitFor(NT_LOGIN_QUIT));
  EXPECT_EQ(ERROR_API_NOT_LOGGED_IN, nt_request_info(ctx_, kDesk, 3));
}

}  // namespace
