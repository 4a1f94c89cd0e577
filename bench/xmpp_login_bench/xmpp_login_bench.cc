// Measures a login from the first byte to the bound JID against a private
// prosody on loopback (STARTTLS, SASL PLAIN, binding, session), and counts
// the round trips the stream takes: each time the client has written and
// then waits for the server. The TCP connect and the TLS handshake come on
// top of those.
//
//   xmpp_login_bench [RUNS]     (default 20)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "talk/base/time_utils.h"
#include "tests/xmpp/live_client.h"
#include "tests/xmpp/prosody_fixture.h"

namespace {

class RoundTrips : public sigslot::has_slots {
 public:
  explicit RoundTrips(buzz::XmppClient* client) {
    client->SignalLogOutput.connect(this, &RoundTrips::OnOutput);
    client->SignalLogInput.connect(this, &RoundTrips::OnInput);
  }
  int count = 0;

 private:
  void OnOutput(const char*, int) { waiting_ = true; }
  void OnInput(const char*, int) {
    if (waiting_) ++count;
    waiting_ = false;
  }
  bool waiting_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 20;
  if (runs < 1) {
    fprintf(stderr, "usage: xmpp_login_bench [RUNS]\n");
    return 2;
  }
  xmpp_test::ProsodyPeer::Options options;
  options.accounts = {{"bench", "bench-secret"}};
  xmpp_test::ProsodyPeer prosody(options);
  if (!prosody.ok()) {
    fprintf(stderr, "xmpp_login_bench: prosody did not start\n");
    return 1;
  }
  setenv("VEXA_TLS_CA_FILE", prosody.ca_file().c_str(), 1);

  std::vector<double> ms;
  int round_trips = 0;
  xmpp_test::LiveClients live;
  for (int i = 0; i < runs; ++i) {
    uint64_t start = talk_base::Time64();
    buzz::XmppClient* client =
        live.Start(prosody.domain(), prosody.c2s_port(), "bench",
                   "bench-secret", "bench" + std::to_string(i));
    RoundTrips trips(client);
    bool bound = live.RunUntil([&] {
      return client->GetState() == buzz::XmppEngine::STATE_OPEN ||
             client->GetState() == buzz::XmppEngine::STATE_CLOSED;
    });
    uint64_t end = talk_base::Time64();
    if (!bound || client->GetState() != buzz::XmppEngine::STATE_OPEN) {
      fprintf(stderr, "xmpp_login_bench: login %d failed (error %d)\n", i,
              client->GetError(nullptr));
      return 1;
    }
    ms.push_back(static_cast<double>(end - start));
    round_trips = trips.count;
    client->Disconnect();
    live.RunUntil([] { return false; }, 5);
  }
  std::sort(ms.begin(), ms.end());
  double median =
      runs % 2 ? ms[runs / 2] : (ms[runs / 2 - 1] + ms[runs / 2]) / 2;
  printf(
      "xmpp login to bound JID: median %.1f ms over %d runs (min %.1f, "
      "max %.1f); %d XMPP round trips, plus TCP connect and TLS "
      "handshake\n",
      median, runs, ms.front(), ms.back(), round_trips);
  return 0;
}
