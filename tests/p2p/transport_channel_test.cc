/*
 * Checks the readable and writable state of a transport channel through a minimal implementation.
 * Each setter raises its state signal only when the value changes, and ToString shows the name
 * followed by R and W, or underscores, for the two states.
 */
#include "p2p/transport_channel.h"
#include "p2p/transport_channel_impl.h"

#include <gtest/gtest.h>

namespace cricket {
namespace {

// The smallest implementation: exposes the state setters and records what
// the transport would call.
class FakeChannel : public TransportChannelImpl {
 public:
  // The session type "sess" is checked against session_type() in the first test.
  FakeChannel(const std::string& name) : TransportChannelImpl(name, "sess") {}
  int SendPacket(const char*, size_t len) override { return static_cast<int>(len); }
  int SetOption(talk_base::Socket::Option, int) override { return 0; }
  int GetError() override { return 0; }
  Transport* GetTransport() override { return nullptr; }
  void Connect() override {}
  void Reset() override {}
  void OnSignalingReady() override {}
  void OnChannelMessage(buzz::XmlElement*) override {}

  using TransportChannel::set_readable;
  using TransportChannel::set_writable;
};

// Records the state each signal reports, read from the channel as the signal fires.
class Listener : public sigslot::has_slots {
 public:
  void OnReadable(TransportChannel* c) { readable.push_back(c->readable()); }
  void OnWritable(TransportChannel* c) { writable.push_back(c->writable()); }
  std::vector<bool> readable;
  std::vector<bool> writable;
};

TEST(TransportChannelTest, StateSignalsFireOnlyOnChange) {
  FakeChannel channel("rtp");
  Listener listener;
  channel.SignalReadableState.connect(&listener, &Listener::OnReadable);
  channel.SignalWritableState.connect(&listener, &Listener::OnWritable);

  // A new channel shows both flags as underscores, readable first and writable second.
  EXPECT_EQ("Channel[rtp|__]", channel.ToString());
  channel.set_writable(true);
  channel.set_writable(true);
  channel.set_readable(false);  // unchanged: no signal
  channel.set_readable(true);
  EXPECT_EQ("Channel[rtp|RW]", channel.ToString());
  channel.set_writable(false);
  EXPECT_EQ("Channel[rtp|R_]", channel.ToString());

  // Only changes signal: one readable signal for false to true, and writable true then false, with
  // the repeated true adding nothing.
  EXPECT_EQ((std::vector<bool>{true}), listener.readable);
  EXPECT_EQ((std::vector<bool>{true, false}), listener.writable);
  EXPECT_EQ("rtp", channel.name());
  EXPECT_EQ("sess", channel.session_type());
}

TEST(TransportChannelTest, NewChannelIsNeitherReadableNorWritable) {
  FakeChannel channel("video");
  EXPECT_FALSE(channel.readable());
  EXPECT_FALSE(channel.writable());
  EXPECT_EQ("Channel[video|__]", channel.ToString());
}

}  // namespace
}  // namespace cricket
