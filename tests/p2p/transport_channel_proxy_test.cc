// The channel proxy: options kept until an implementation is attached,
// signals re-raised as the proxy's own, sends without an implementation,
// and the implementation's destruction through its transport.
#include "p2p/transport_channel_proxy.h"

#include <errno.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/transport.h"
#include "talk/base/thread.h"
#include "tests/p2p/transport_test_util.h"

namespace cricket {
namespace {

using p2p_test::RecordingChannel;
using p2p_test::RecordingTransport;

// A second option code: the proxy knows none of them and passes them on.
// (The only values the option type holds are 0 and 1.)
const talk_base::Socket::Option kOptOther =
    static_cast<talk_base::Socket::Option>(1);

// Records each re-raised signal: the state read from the channel when it fires, and the channel
// pointer it carries, which the tests expect to be the proxy.
class ProxyListener : public sigslot::has_slots {
 public:
  explicit ProxyListener(TransportChannel* proxy) {
    proxy->SignalWritableState.connect(this, &ProxyListener::OnWritable);
    proxy->SignalReadableState.connect(this, &ProxyListener::OnReadable);
    proxy->SignalReadPacket.connect(this, &ProxyListener::OnPacket);
    proxy->SignalRouteChange.connect(this, &ProxyListener::OnRoute);
    proxy->SignalBestConnectChanged.connect(this, &ProxyListener::OnBest);
  }
  std::vector<bool> writable;
  std::vector<bool> readable;
  std::vector<TransportChannel*> packet_channels;
  std::vector<std::string> packets;
  std::vector<TransportChannel*> route_channels;
  std::vector<std::string> best;

 private:
  void OnWritable(TransportChannel* c) { writable.push_back(c->writable()); }
  void OnReadable(TransportChannel* c) { readable.push_back(c->readable()); }
  void OnPacket(TransportChannel* c, const char* data, size_t len) {
    packet_channels.push_back(c);
    packets.push_back(std::string(data, len));
  }
  void OnRoute(TransportChannel* c, const talk_base::SocketAddress&) {
    route_channels.push_back(c);
  }
  void OnBest(std::string text) { best.push_back(text); }
};

class TransportChannelProxyTest : public ::testing::Test {
 protected:
  TransportChannelProxyTest() : transport_(&thread_, nullptr) {}
  talk_base::AutoThread thread_;
  RecordingTransport transport_;
};

TEST_F(TransportChannelProxyTest, OptionsWaitForTheImplementationInOrder) {
  TransportChannelProxy proxy("rtp", "t");
  // Before an implementation exists, SetOption reports success and keeps the option, duplicates
  // included.
  EXPECT_EQ(0, proxy.SetOption(talk_base::Socket::OPT_DONTFRAGMENT, 1));
  EXPECT_EQ(0, proxy.SetOption(kOptOther, 5000));
  EXPECT_EQ(0, proxy.SetOption(talk_base::Socket::OPT_DONTFRAGMENT, 1));
  RecordingChannel* impl =
      transport_.Create("rtp");
  // Attaching replays the kept options in the order they were set.
  proxy.SetImplementation(impl);
  const std::vector<std::pair<int, int>> replayed = {
      {talk_base::Socket::OPT_DONTFRAGMENT, 1},
      {kOptOther, 5000},
      {talk_base::Socket::OPT_DONTFRAGMENT, 1}};
  EXPECT_EQ(replayed, impl->options);
  // Later options go straight through, and nothing is replayed twice.
  proxy.SetOption(kOptOther, 1);
  // The later option goes directly to the implementation, adding one entry to the three replayed
  // ones.
  EXPECT_EQ(4u, impl->options.size());
}

TEST_F(TransportChannelProxyTest, SignalsComeFromTheProxy) {
  TransportChannelProxy proxy("rtp", "t");
  ProxyListener listener(&proxy);
  RecordingChannel* impl =
      transport_.Create("rtp");
  impl->set_readable(true);  // before attaching: not copied
  proxy.SetImplementation(impl);
  // The proxy's state changes only through signals raised after attaching, so the earlier readable
  // state is not seen.
  EXPECT_FALSE(proxy.readable());

  // The second call changes nothing, so only one writable signal reaches the listener.
  impl->set_writable(true);
  impl->set_writable(true);
  impl->SignalReadPacket(impl, "abc", 3);
  impl->SignalRouteChange(impl, talk_base::SocketAddress(0x0A000001, 1000));
  impl->SignalBestConnectChanged("rtp:local:10.0.0.1:1 -> rtp:local:10.0.0.2:2");

  EXPECT_EQ(std::vector<bool>{true}, listener.writable);
  EXPECT_TRUE(proxy.writable());
  EXPECT_EQ(std::vector<std::string>{"abc"}, listener.packets);
  // Packets and route changes are re-raised with the proxy, not the implementation, as the
  // channel.
  EXPECT_EQ(std::vector<TransportChannel*>{&proxy}, listener.packet_channels);
  EXPECT_EQ(std::vector<TransportChannel*>{&proxy}, listener.route_channels);
  EXPECT_EQ(std::vector<std::string>{
                "rtp:local:10.0.0.1:1 -> rtp:local:10.0.0.2:2"},
            listener.best);
  // With an implementation attached, sends pass through and return the implementation's count.
  EXPECT_EQ(3, proxy.SendPacket("xyz", 3));
}

TEST_F(TransportChannelProxyTest, SendWithoutImplementationFails) {
  TransportChannelProxy proxy("rtp", "t");
  // No error is reported before any send; a send with nothing attached fails and sets ENOTCONN.
  EXPECT_EQ(0, proxy.GetError());
  EXPECT_EQ(-1, proxy.SendPacket("x", 1));
  EXPECT_EQ(ENOTCONN, proxy.GetError());
}

TEST_F(TransportChannelProxyTest, DeletingTheProxyDestroysItsImplementation) {
  // destroyed() counts recording channels destroyed so far in the process, so the test compares
  // against the count taken here.
  int before = RecordingChannel::destroyed();
  {
    TransportChannelProxy unattached("video", "t");
  }
  EXPECT_EQ(before, RecordingChannel::destroyed());

  // A channel named video now exists in the transport, but an unattached proxy of the same name
  // leaves it alone.
  transport_.CreateChannel("video", "t");
  {
    TransportChannelProxy unattached("video", "t");
  }
  EXPECT_NE(nullptr, transport_.GetChannel("video"));

  {
    TransportChannelProxy proxy("video", "t");
    // Once attached, destroying the proxy has the transport destroy its implementation and drop it
    // from the transport's channels.
    proxy.SetImplementation(transport_.GetChannel("video"));
  }
  EXPECT_EQ(before + 1, RecordingChannel::destroyed());
  EXPECT_EQ(nullptr, transport_.GetChannel("video"));
}

}  // namespace
}  // namespace cricket
