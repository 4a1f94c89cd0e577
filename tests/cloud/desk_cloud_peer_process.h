// tools/desk_cloud_peer as a child process: a desktop server's resource
// (or, with --spoof-to, a spoofing one) logged in to a prosody on
// 127.0.0.1 as an account of another domain than the maker's, so it goes
// to the public talk server, here 127.0.0.1.
#ifndef TESTS_CLOUD_DESK_CLOUD_PEER_PROCESS_H_
#define TESTS_CLOUD_DESK_CLOUD_PEER_PROCESS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/session/rtp_ports.h"
#include "tests/xmpp/prosody_fixture.h"

namespace cloud_test {

// For a failure's report: the last `lines` lines the peer printed (all by
// default), then what it runs and where its threads wait.
inline void ReportDeskCloudPeer(const test_support::child& peer,
                                size_t lines = static_cast<size_t>(-1)) {
  const std::vector<std::string>& seen = peer.seen();
  for (size_t i = seen.size() > lines ? seen.size() - lines : 0; i < seen.size(); ++i)
    ADD_FAILURE() << "desk_cloud_peer: " << seen[i];
  peer.report_stuck();
}

// Starts the peer with args and the password of its account; true once it
// logged in (either kind).
inline bool StartDeskCloudPeer(test_support::child* peer, const xmpp_test::ProsodyPeer& prosody,
                               const std::string& password,
                               const std::vector<std::string>& args, int ms = 30000) {
  std::vector<std::string> argv = {test_support::bin("desk_cloud_peer")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = {
      "VEXA_XMPP_PUBLIC_TALK_SERVER=127.0.0.1",
      "VEXA_CLOUD_ACCOUNT_DOMAIN=zedid.test",
      "VEXA_CLOUD_XMPP_PORT=" + std::to_string(prosody.c2s_port()),
      "VEXA_CLOUD_XMPP_TLS_PORT=" + std::to_string(prosody.direct_tls_port()),
      "VEXA_TLS_CA_FILE=" + prosody.ca_file(),
      "VEXA_XMPP_PASSWORD=" + password,
      "VEXA_CLOUD_BRIDGE_HOST_1=127.0.0.1",
      "VEXA_CLOUD_BRIDGE_HOST_2=127.0.0.1",
      "VEXA_CLOUD_TCP_STUN_HOST_1=127.0.0.1",
      "VEXA_CLOUD_TCP_STUN_HOST_2=127.0.0.1",
      "VEXA_P2P_STUN_HOST=127.0.0.1",
      "VEXA_P2P_RELAY_HOST=127.0.0.1",
      // The calls it answers gather on the loopback interface alone.
      "VEXA_P2P_ALLOW_LOOPBACK=1",
      "VEXA_P2P_LOOPBACK_ONLY=1",
      // A logout's wait for the answering task's end, far beyond every
      // guard here: a logout that waits it out fails its test.
      "VEXA_CLOUD_UPNP_STOP_WAIT_MS=600000",
  };
  for (const std::string& e : session_test::FreeRtpPortsEnvironment()) env.push_back(e);
  if (!peer->spawn(argv, env)) return false;
  if (peer->wait_for("logged-in jid=", ms)) return true;
  // What the peer said shows why it did not log in.
  ReportDeskCloudPeer(*peer);
  return false;
}

}  // namespace cloud_test

#endif  // TESTS_CLOUD_DESK_CLOUD_PEER_PROCESS_H_
