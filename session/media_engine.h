// The factory of a call's media channels, held by the channel manager and
// the call client.
//
// The product's engine (ZEL_MediaEngine) hands out the channels of a cloud
// call; the composite engine over null engines, made by Create, hands out
// none and is used only when nobody gave the channel manager an engine.
// Channels are created on the call client's worker thread and given back
// through DestroyChannel, never deleted by their users.
#ifndef SESSION_MEDIA_ENGINE_H_
#define SESSION_MEDIA_ENGINE_H_

#include <string>

#include "talk/base/sigslot.h"

namespace cricket {

class ControlMediaChannel;
class SoundMediaChannel;
class VideoMediaChannel;
class VideoRenderer;
class ZEL_BaseChannel;

class MediaEngine {
 public:
  virtual ~MediaEngine() {}

  virtual bool StartEngine() = 0;
  virtual void StopEngine() = 0;
  virtual int GetCapabilityFlags() = 0;
  virtual SoundMediaChannel* CreateSoundChannel() = 0;
  // Gives back one use of a channel this engine created.
  virtual void DestroyChannel(ZEL_BaseChannel* channel) = 0;
  virtual VideoMediaChannel* CreateVideoChannel(SoundMediaChannel* voice) = 0;
  // "control", "rvideo" or "data"; null for any other name.
  virtual ControlMediaChannel* CreateNamedChannel(const std::string& name) = 0;
  virtual bool SetEngineMode(int mode) = 0;
  // Settings the channel manager never calls.
  virtual bool SetAudioOptions(int options) = 0;
  virtual bool SetVideoOptions(int options) = 0;
  virtual bool SetSoundDevices(int input, int output) = 0;
  virtual int GetInputLevel() = 0;
  virtual bool SetLocalMonitor(bool enable) = 0;
  virtual bool SetLocalRenderer(VideoRenderer* renderer) = 0;
  virtual void SetVoiceLogging(int level, const char* filter) = 0;
  virtual void SetVideoLogging(int level, const char* filter) = 0;

  // The channel layer's own hold on a channel the engine gave it, taken
  // when its channel object is built and given back after DestroyChannel:
  // a newer channel of the same number may take the old one's place in the
  // engine's registry, and the old one must outlive the channel object that
  // still points at it. Engines without uses do nothing.
  virtual void HoldChannel(ZEL_BaseChannel* channel) {}
  virtual void ReleaseChannel(ZEL_BaseChannel* channel) {}

  // A new engine that creates no channel: the composite over null engines.
  static MediaEngine* Create();
};

class NullVoiceEngine {};
class NullVideoEngine {};
class NullControlEngine {};

template <class Voice, class Video, class Control>
class CompositeMediaEngine : public MediaEngine {
 public:
  bool StartEngine() override { return true; }
  void StopEngine() override {}
  int GetCapabilityFlags() override { return 0; }
  SoundMediaChannel* CreateSoundChannel() override { return nullptr; }
  void DestroyChannel(ZEL_BaseChannel* channel) override {}
  VideoMediaChannel* CreateVideoChannel(SoundMediaChannel* voice) override {
    return nullptr;
  }
  ControlMediaChannel* CreateNamedChannel(const std::string& name) override {
    return nullptr;
  }
  bool SetEngineMode(int mode) override { return true; }
  bool SetAudioOptions(int options) override { return true; }
  bool SetVideoOptions(int options) override { return true; }
  bool SetSoundDevices(int input, int output) override { return true; }
  int GetInputLevel() override { return 0; }
  bool SetLocalMonitor(bool enable) override { return true; }
  bool SetLocalRenderer(VideoRenderer* renderer) override { return true; }
  void SetVoiceLogging(int level, const char* filter) override {}
  void SetVideoLogging(int level, const char* filter) override {}

  virtual int GetOutputVolume() { return 0; }
  virtual int GetCaptureState() { return 0; }
  virtual int GetEngineCount() { return 3; }

  // Nothing raises them; their connections go with the engine.
  sigslot::signal1<bool> SignalVoiceCaptureResult;
  sigslot::signal1<bool> SignalVideoCaptureResult;

 private:
  Voice m_voice;
  Video m_video;
  Control m_control;
};

}  // namespace cricket

#endif  // SESSION_MEDIA_ENGINE_H_
