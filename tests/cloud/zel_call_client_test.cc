// The call client's own part of every login that needs no stream: the
// TCP-STUN servers it adds to the process's list.
#include "cloud/zel_call_client.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/tcp_stun_adapter.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/xmpp/client_harness.h"

namespace {

// Each login builds a call client, which adds the two TCP-STUN servers of
// the settings: after several logins each is listed once.
TEST(CallClientTest, EveryLoginKeepsOneEntryPerTcpStunServer) {
  cloud_test::ScopedSettings settings;
  settings.Set("CLOUD_TCP_STUN_HOST_1", "127.0.0.1");
  settings.Set("CLOUD_TCP_STUN_HOST_2", "127.0.0.2");
  settings.Set("CLOUD_TCP_STUN_PORT", "19302");
  buzz::TCPStunAdapter::SetStunListForTesting({});
  for (int login = 0; login < 3; ++login) {
    buzz::ClientHarness h;
    ZEL_CallClient client(h.client, nullptr, nullptr);
  }
  std::vector<std::string> listed;
  for (const talk_base::SocketAddress& server : ZEL_CallClient::TcpStunList())
    listed.push_back(server.ToString());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1:19302", "127.0.0.2:19302"}), listed);
  buzz::TCPStunAdapter::SetStunListForTesting({});
}

}  // namespace
