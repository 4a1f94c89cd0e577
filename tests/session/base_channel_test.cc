// The channel layer between a session's transport channels and the media
// channels: RTCP multiplexing, the packet path both ways, the writable
// state, the best-connection text, and the sound and video channels'
// content steps, send states, streams and ends.
#include "session/base_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/transport_channel.h"
#include "session/media_content_description.h"
#include "session/rtcp_mux_filter.h"
#include "session/sound_channel.h"
#include "session/video_channel.h"
#include "tests/session/fake_media.h"
#include "tests/session/fake_session.h"
#include "tests/session/lone_session.h"

namespace cricket {
namespace {

using session_test::CallLog;
using session_test::FakeMediaEngine;
using session_test::FakeSoundMediaChannel;
using session_test::FakeVideoMediaChannel;
using session_test::RunOn;

TEST(RtcpMuxFilterTest, OfferAnswerTable) {
  using F = RtcpMuxFilter;
  struct Case {
    const char* what;
    bool offer_enable;
    int offer_source;
    bool answer_enable;
    int answer_source;
    bool answer_ok;
    int state;
  };
  const Case cases[] = {
      {"both enable", true, F::CS_LOCAL, true, F::CS_REMOTE, true, F::ST_ACTIVE},
      {"remote offer, local answer", true, F::CS_REMOTE, true, F::CS_LOCAL, true,
       F::ST_ACTIVE},
      {"answer declines", true, F::CS_LOCAL, false, F::CS_REMOTE, true, F::ST_INIT},
      {"neither", false, F::CS_LOCAL, false, F::CS_REMOTE, true, F::ST_INIT},
      {"answer enables alone", false, F::CS_LOCAL, true, F::CS_REMOTE, false,
       F::ST_SENTOFFER},
      {"answer from the offer's side", true, F::CS_LOCAL, true, F::CS_LOCAL,
       false, F::ST_SENTOFFER},
  };
  for (const Case& c : cases) {
    F filter;
    EXPECT_TRUE(filter.SetOffer(c.offer_enable, c.offer_source)) << c.what;
    EXPECT_EQ(c.answer_ok, filter.SetAnswer(c.answer_enable, c.answer_source))
        << c.what;
    EXPECT_EQ(c.state, filter.state()) << c.what;
  }
  F fresh;
  EXPECT_FALSE(fresh.SetAnswer(true, F::CS_REMOTE));
  EXPECT_TRUE(fresh.SetOffer(false, F::CS_LOCAL));
  EXPECT_FALSE(fresh.SetOffer(false, F::CS_LOCAL));  // only from state 0
  EXPECT_TRUE(fresh.IsActive());  // a local offer is active at once
}

TEST(RtcpMuxFilterTest, DemuxRtcpOnlyWhileActive) {
  const char rtcp[] = {'\x80', '\xC8', 0, 0};  // sender report, 200
  const char rtcp_marked[] = {'\x80', '\x48', 0, 0};  // 72 without marker
  const char rtp[] = {'\x80', '\x00', 0, 0};
  const char upper[] = {'\x80', '\xE0', 0, 0};  // 224: the last counted
  const char past[] = {'\x80', '\xE1', 0, 0};
  RtcpMuxFilter filter;
  EXPECT_FALSE(filter.DemuxRtcp(rtcp, sizeof(rtcp)));
  filter.SetOffer(true, RtcpMuxFilter::CS_REMOTE);  // received: not active
  EXPECT_FALSE(filter.DemuxRtcp(rtcp, sizeof(rtcp)));
  filter.SetAnswer(true, RtcpMuxFilter::CS_LOCAL);
  EXPECT_TRUE(filter.DemuxRtcp(rtcp, sizeof(rtcp)));
  EXPECT_TRUE(filter.DemuxRtcp(rtcp_marked, sizeof(rtcp_marked)));
  EXPECT_TRUE(filter.DemuxRtcp(upper, sizeof(upper)));
  EXPECT_FALSE(filter.DemuxRtcp(past, sizeof(past)));
  EXPECT_FALSE(filter.DemuxRtcp(rtp, sizeof(rtp)));
  EXPECT_FALSE(filter.DemuxRtcp(rtcp, 1));
}

// A transport channel whose writability the test sets and whose sends it
// records.
class TestTransportChannel : public TransportChannel {
 public:
  explicit TestTransportChannel(const std::string& name)
      : TransportChannel(name, "test") {}
  int SendPacket(const char* data, size_t len) override {
    sent.push_back(static_cast<int>(len));
    return short_write ? static_cast<int>(len) - 1 : static_cast<int>(len);
  }
  int SetOption(talk_base::Socket::Option opt, int value) override {
    return 7;
  }
  int GetError() override { return 0; }
  void SetWritable(bool on) { set_writable(on); }

  std::vector<int> sent;
  bool short_write = false;
};

// The base channel with the media-specific steps reduced to records.
class TestChannel : public BaseChannel {
 public:
  TestChannel(talk_base::Thread* worker, MediaEngine* engine,
              MediaChannel* media, Session* session, TransportChannel* rtp)
      : BaseChannel(worker, engine, media, session, "test", rtp) {
    AttachMediaChannel();
  }
  ~TestChannel() override {
    DetachMediaChannel();
    SetRtcpChannel(nullptr);
  }

  void UseRtcp(TransportChannel* channel) { SetRtcpChannel(channel); }
  bool Offer(bool mux) { return SetRtcpMux_w(mux, CA_OFFER, 0); }
  bool Answer(bool mux) { return SetRtcpMux_w(mux, CA_ANSWER, 1); }
  int changes = 0;

 protected:
  void RemoveStream_w(uint32_t ssrc) override {}
  void ChangeState() override { ++changes; }
  const MediaContentDescription* GetFirstContent(
      const SessionDescription* sdesc) override {
    return nullptr;
  }
  bool SetLocalContent_w(const MediaContentDescription* content,
                         int action) override {
    return true;
  }
  bool SetRemoteContent_w(const MediaContentDescription* content,
                          int action) override {
    return true;
  }
  void OnConnectionMonitorUpdate(
      SocketMonitor* monitor,
      const std::vector<ConnectionInfo>& infos) override {}
};

class BaseChannelTest : public ::testing::Test {
 protected:
  BaseChannelTest()
      : engine_(&log_),
        media_(new FakeSoundMediaChannel(&log_)),
        rtp_("rtp"),
        rtcp_("rtcp") {
    RunOn(lone_.worker(), [&] {
      channel_.reset(new TestChannel(lone_.worker(), &engine_, media_,
                                     lone_.session(), &rtp_));
    });
  }
  ~BaseChannelTest() override {
    RunOn(lone_.worker(), [&] { channel_.reset(); });
  }
  // The transport's signals, raised on the worker thread as a real
  // transport raises them.
  void Deliver(TransportChannel* from, const std::string& packet) {
    RunOn(lone_.worker(), [&] {
      from->SignalReadPacket(from, packet.data(), packet.size());
    });
  }
  void SetWritable(TestTransportChannel* channel, bool on) {
    RunOn(lone_.worker(), [&] { channel->SetWritable(on); });
  }

  session_test::LoneSession lone_;
  CallLog log_;
  FakeMediaEngine engine_;
  FakeSoundMediaChannel* media_;  // given back to engine_ by the channel
  TestTransportChannel rtp_;
  TestTransportChannel rtcp_;
  std::unique_ptr<TestChannel> channel_;
};

TEST_F(BaseChannelTest, PacketsUpTo2048BytesBothWays) {
  std::string largest(2048, 'x'), larger(2049, 'x');
  EXPECT_EQ(2048, channel_->SendPacket(largest.data(), largest.size()));
  EXPECT_EQ(-1, channel_->SendPacket(larger.data(), larger.size()));
  EXPECT_EQ(std::vector<int>{2048}, rtp_.sent);
  rtp_.short_write = true;
  EXPECT_EQ(-1, channel_->SendPacket("abc", 3));  // a short write fails
  Deliver(&rtp_, largest);
  Deliver(&rtp_, larger);
  EXPECT_EQ(1, log_.Count("rtp 2048"));
  EXPECT_EQ(0, log_.Count("rtp 2049") + log_.Count("rtcp 2049"));
}

TEST_F(BaseChannelTest, RtcpGoesWhereTheFilterSays) {
  const std::string report("\x80\xC8\x00\x01", 4);
  // No RTCP channel, no multiplexing: nowhere to send, and an RTCP-looking
  // packet on the RTP channel is RTP.
  EXPECT_EQ(-1, channel_->SendRtcp(report.data(), report.size()));
  EXPECT_EQ(-1, channel_->SetOption(1, 0, 1));
  EXPECT_EQ(7, channel_->SetOption(0, 0, 1));
  EXPECT_EQ(-1, channel_->SetOption(2, 0, 1));
  Deliver(&rtp_, report);
  EXPECT_EQ(1, log_.Count("rtp 4"));

  // A separate RTCP channel.
  RunOn(lone_.worker(), [&] { channel_->UseRtcp(&rtcp_); });
  EXPECT_EQ(4, channel_->SendRtcp(report.data(), report.size()));
  EXPECT_EQ(std::vector<int>{4}, rtcp_.sent);
  EXPECT_EQ(7, channel_->SetOption(1, 0, 1));
  Deliver(&rtcp_, "rtcp");
  EXPECT_EQ(1, log_.Count("rtcp 4"));

  // A local offer multiplexes at once: RTCP on the RTP channel, and the
  // RTP channel's RTCP-looking packets are RTCP; a 1-byte one never is.
  RunOn(lone_.worker(), [&] { EXPECT_TRUE(channel_->Offer(true)); });
  EXPECT_EQ(4, channel_->SendRtcp(report.data(), report.size()));
  EXPECT_EQ(std::vector<int>{4}, rtp_.sent);
  Deliver(&rtp_, report);
  Deliver(&rtp_, "\x80");
  EXPECT_EQ(2, log_.Count("rtcp 4"));
  EXPECT_EQ(1, log_.Count("rtp 1"));

  // The answer that enables it too drops the RTCP channel.
  RunOn(lone_.worker(), [&] { EXPECT_TRUE(channel_->Answer(true)); });
  EXPECT_EQ(nullptr, channel_->rtcp_transport_channel());
  EXPECT_EQ(RtcpMuxFilter::ST_ACTIVE, channel_->rtcp_mux_filter().state());
}

TEST_F(BaseChannelTest, WritableNeedsEveryChannelAndEnablingCountsOnce) {
  RunOn(lone_.worker(), [&] { channel_->UseRtcp(&rtcp_); });
  SetWritable(&rtp_, true);
  EXPECT_FALSE(channel_->writable());  // the RTCP channel is not writable
  SetWritable(&rtcp_, true);
  EXPECT_TRUE(channel_->writable());
  EXPECT_EQ(1, channel_->changes);
  SetWritable(&rtcp_, false);
  EXPECT_FALSE(channel_->writable());
  EXPECT_EQ(2, channel_->changes);

  channel_->Enable(true);
  channel_->Enable(true);
  EXPECT_EQ(3, channel_->changes);
  channel_->Enable(false);
  EXPECT_EQ(4, channel_->changes);

  media_->mute_ok = false;
  channel_->Mute(true);
  EXPECT_FALSE(channel_->muted());
  media_->mute_ok = true;
  channel_->Mute(true);
  EXPECT_TRUE(channel_->muted());
  channel_->Mute(false);
  EXPECT_FALSE(channel_->muted());
}

TEST_F(BaseChannelTest, BestConnectionTextIsCutTo127Characters) {
  RunOn(lone_.worker(), [&] { rtp_.SignalBestConnectChanged("udp 127.0.0.1"); });
  EXPECT_STREQ("udp 127.0.0.1", media_->m_info.connection);
  RunOn(lone_.worker(),
        [&] { rtp_.SignalBestConnectChanged(std::string(200, 'c')); });
  EXPECT_EQ(std::string(127, 'c'), std::string(media_->m_info.connection));
}

TEST_F(BaseChannelTest, MediaChannelGoesBackWithoutItsNetworkInterface) {
  RunOn(lone_.worker(), [&] { channel_.reset(); });
  EXPECT_EQ(1, log_.Count("destroy sound"));
}

// The sound and video channels over the "rtp" and "video_rtp" channels
// of a session that never connects.
class MediaChannelsTest : public ::testing::Test {
 protected:
  MediaChannelsTest() : engine_(&log_) {}

  template <class T>
  void Destroy(T* channel) {
    RunOn(lone_.worker(), [&] { delete channel; });
  }

  session_test::LoneSession lone_;
  CallLog log_;
  FakeMediaEngine engine_;
};

TEST_F(MediaChannelsTest, SoundStatesStreamsAndEnd) {
  SoundChannel* sound = nullptr;
  RunOn(lone_.worker(), [&] {
    sound = new SoundChannel(lone_.worker(), &engine_,
                             new FakeSoundMediaChannel(&log_), lone_.session(),
                             "audio", true);
  });
  EXPECT_NE(nullptr, lone_.session()->GetChannel("rtp"));
  EXPECT_NE(nullptr, lone_.session()->GetChannel("rtcp"));
  // Enabled but not writable: receiving, not sending.
  sound->Enable(true);
  EXPECT_EQ((std::vector<std::string>{"recv=1", "send=0"}), log_.Calls());
  EXPECT_TRUE(sound->AddStream(5));
  EXPECT_TRUE(sound->RemoveStream(6));
  EXPECT_EQ(1, log_.Count("add 5"));
  EXPECT_EQ(1, log_.Count("remove 6"));
  // A remote content with an ssrc.
  AudioContentDescription remote;
  remote.ssrc = 99;
  remote.ssrc_set = true;
  EXPECT_TRUE(sound->SetRemoteContent(&remote, BaseChannel::CA_OFFER));
  EXPECT_EQ(1, log_.Count("remote ssrc 99"));
  EXPECT_EQ(2, log_.Count("recv=1"));  // the remote content changed state
  // Destroying an enabled channel disables it before the media channel
  // goes back, and takes its transport channels with it.
  Destroy(sound);
  std::vector<std::string> calls = log_.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"recv=0", "send=0", "destroy sound"}),
            std::vector<std::string>(calls.end() - 3, calls.end()));
  EXPECT_EQ(nullptr, lone_.session()->GetChannel("rtp"));
  EXPECT_EQ(nullptr, lone_.session()->GetChannel("rtcp"));
}

TEST_F(MediaChannelsTest, VideoRemoteOptionEvenWhenTheAnswerFails) {
  VideoChannel* video = nullptr;
  RunOn(lone_.worker(), [&] {
    video = new VideoChannel(lone_.worker(), &engine_,
                             new FakeVideoMediaChannel(&log_), lone_.session(),
                             "video", false, nullptr);
  });
  EXPECT_NE(nullptr, lone_.session()->GetChannel("video_rtp"));
  VideoContentDescription remote;
  // An answer without an offer: the multiplexing step fails, the option is
  // still set and the state is not changed.
  EXPECT_FALSE(video->SetRemoteContent(&remote, BaseChannel::CA_ANSWER));
  EXPECT_EQ((std::vector<std::string>{"option=1"}), log_.Calls());
  EXPECT_TRUE(video->AddStream(7, 5));
  EXPECT_EQ(1, log_.Count("add 7 5"));
  video->Enable(true);
  EXPECT_EQ(1, log_.Count("render=1"));
  EXPECT_EQ(1, log_.Count("video send=0"));
  Destroy(video);
  EXPECT_EQ("destroy video", log_.Calls().back());
}

}  // namespace
}  // namespace cricket
