// The channel manager: initialisation, creation and destruction of the
// three kinds of channel on the worker thread through the engine, the
// renderer remembered until Init, and Terminate's order.
#include "session/channel_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "session/control_channel.h"
#include "session/sound_channel.h"
#include "session/video_channel.h"
#include "tests/session/fake_media.h"
#include "tests/session/lone_session.h"

namespace cricket {
namespace {

using session_test::CallLog;
using session_test::FakeMediaEngine;

// The fixture hands the manager a fake engine that writes each call it receives into log_, so a
// test can compare the whole sequence of engine and channel calls; the manager's channels run on
// the lone session's worker thread.
class ChannelManagerTest : public ::testing::Test {
 protected:
  ChannelManagerTest()
      : engine_(new FakeMediaEngine(&log_)),
        manager_(engine_, lone_.worker()) {}

  // What the engine and the channels heard of their ends, in order.
  std::vector<std::string> Endings() {
    // Keeps only the entries that end something: the first eight characters match "destroy ", or
    // the entry is "synchronize" or "stop"; so "destroy video" stays while "start" and "named
    // rvideo" are dropped.
    std::vector<std::string> out;
    for (const std::string& c : log_.Calls())
      if (c.compare(0, 8, "destroy ") == 0 || c == "synchronize" || c == "stop")
        out.push_back(c);
    return out;
  }

  // Declared before engine_ and manager_, so both exist when the constructor passes &log_ to the
  // engine and lone_.worker() to the manager, and both outlive the manager when the fixture is
  // destroyed.
  session_test::LoneSession lone_;
  CallLog log_;
  FakeMediaEngine* engine_;  // owned by manager_
  ChannelManager manager_;
  // A non-null pointer the tests only compare and pass on; the fake engine's SetLocalRenderer only
  // checks it against null.
  VideoRenderer* const renderer_ = reinterpret_cast<VideoRenderer*>(0x10);
};

TEST_F(ChannelManagerTest, NothingBeforeInitExceptTheRenderer) {
  Session* s = lone_.session();
  EXPECT_EQ(nullptr, manager_.CreateSoundChannel(s, "audio", false));
  EXPECT_EQ(nullptr, manager_.CreateVideoChannel(s, "video", true, nullptr));
  EXPECT_EQ(nullptr, manager_.CreateControlChannel(s, "control"));
  EXPECT_FALSE(manager_.SetLocalMonitor(true));
  EXPECT_TRUE(manager_.SetLocalRenderer(renderer_));
  EXPECT_TRUE(log_.Calls().empty());  // nothing reached the engine
  ASSERT_TRUE(manager_.Init());
  // The renderer accepted before Init reaches the engine only after StartEngine, hence "start"
  // then "renderer set".
  EXPECT_EQ((std::vector<std::string>{"start", "renderer set"}), log_.Calls());
  EXPECT_EQ(renderer_, manager_.local_renderer());
  // A second Init on an initialised manager is refused.
  EXPECT_FALSE(manager_.Init());
}

TEST(ChannelManagerInitTest, NeedsAStartedWorkerAndAnEngineThatStarts) {
  CallLog log;
  talk_base::Thread never_started;
  ChannelManager idle(new FakeMediaEngine(&log), &never_started);
  // An unstarted worker fails Init before the engine is started, so the log stays empty.
  EXPECT_FALSE(idle.Init());
  EXPECT_TRUE(log.Calls().empty());
  ChannelManager no_worker(new FakeMediaEngine(&log), nullptr);
  EXPECT_FALSE(no_worker.Init());

  talk_base::Thread worker;
  worker.Start();
  FakeMediaEngine* refusing = new FakeMediaEngine(&log);
  refusing->start_ok = false;
  ChannelManager manager(refusing, &worker);
  // A refused StartEngine leaves the manager uninitialised.
  EXPECT_FALSE(manager.Init());
  EXPECT_FALSE(manager.initialized());
  // The default engine creates nothing.
  ChannelManager plain(&worker);
  EXPECT_TRUE(plain.Init());
}

TEST_F(ChannelManagerTest, RendererAndMonitorTheEngineRefusesAreNotKept) {
  ASSERT_TRUE(manager_.Init());
  engine_->renderer_ok = false;
  EXPECT_FALSE(manager_.SetLocalRenderer(renderer_));
  // A renderer the engine refuses is not remembered, and monitoring only turns on once the engine
  // accepts it.
  EXPECT_EQ(nullptr, manager_.local_renderer());
  engine_->monitor_ok = false;
  EXPECT_FALSE(manager_.SetLocalMonitor(true));
  EXPECT_FALSE(manager_.monitoring());
  engine_->monitor_ok = true;
  EXPECT_TRUE(manager_.SetLocalMonitor(true));
  EXPECT_TRUE(manager_.monitoring());
}

TEST_F(ChannelManagerTest, EngineWithoutChannelsGivesNull) {
  ASSERT_TRUE(manager_.Init());
  engine_->make_channels = false;
  Session* s = lone_.session();
  EXPECT_EQ(nullptr, manager_.CreateSoundChannel(s, "audio", false));
  EXPECT_EQ(nullptr, manager_.CreateVideoChannel(s, "video", true, nullptr));
  EXPECT_EQ(nullptr, manager_.CreateControlChannel(s, "control"));
  EXPECT_EQ(0u, manager_.sound_channel_count() + manager_.video_channel_count() +
                    manager_.control_channel_count());
}

TEST_F(ChannelManagerTest, TerminateDestroysVideoSoundControlThenStops) {
  ASSERT_TRUE(manager_.Init());
  Session* s = lone_.session();
  SoundChannel* sound = manager_.CreateSoundChannel(s, "audio", false);
  ASSERT_NE(nullptr, sound);
  EXPECT_EQ(lone_.worker(), sound->worker_thread());
  // Creating the sound channel adds an "rtp" channel to the session, and the video channel a
  // "video_rtcp" one; after Terminate the session's transport channels such as "rtp" and
  // "video_rtp" are gone.
  EXPECT_NE(nullptr, s->GetChannel("rtp"));
  // The video channel takes the sound channel as its voice channel, and Terminate destroys video
  // before sound.
  VideoChannel* video = manager_.CreateVideoChannel(s, "video", true, sound);
  ASSERT_NE(nullptr, video);
  EXPECT_EQ(sound, video->voice_channel());
  EXPECT_NE(nullptr, s->GetChannel("video_rtcp"));
  ControlChannel* control = manager_.CreateControlChannel(s, "control");
  ASSERT_NE(nullptr, control);
  EXPECT_EQ("control", control->name());

  // A channel that is not the manager's is left alone.
  manager_.DestroySoundChannel(reinterpret_cast<SoundChannel*>(0x20));
  EXPECT_EQ(1u, manager_.sound_channel_count());

  manager_.Terminate();
  // The control channel is synchronized before it is destroyed, and the engine is stopped last.
  EXPECT_EQ((std::vector<std::string>{"destroy video", "destroy sound",
                                      "synchronize", "destroy control",
                                      "stop"}),
            Endings());
  EXPECT_FALSE(manager_.initialized());
  EXPECT_EQ(nullptr, s->GetChannel("rtp"));
  EXPECT_EQ(nullptr, s->GetChannel("video_rtp"));
}

TEST_F(ChannelManagerTest, ControlChannelSynchronizedBeforeItGoes) {
  ASSERT_TRUE(manager_.Init());
  ControlChannel* control =
      manager_.CreateControlChannel(lone_.session(), "rvideo");
  ASSERT_NE(nullptr, control);
  EXPECT_TRUE(control->Connect());
  control->Enable(true);
  EXPECT_TRUE(control->enabled());
  manager_.DestroyControlChannel(control);
  // Enable logs nothing in the fake; the destroy path synchronizes the channel before handing it
  // back to the engine, and the control count falls to zero.
  EXPECT_EQ((std::vector<std::string>{"start", "named rvideo", "connect rvideo",
                                      "synchronize", "destroy control"}),
            log_.Calls());
  EXPECT_EQ(0u, manager_.control_channel_count());
}

}  // namespace
}  // namespace cricket
