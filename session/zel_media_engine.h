// The media engine of a cloud call: creates the call's channels, registers
// them by channel number and moves the application's bytes to and from them
// by number.
//
// Numbers: 0 control ("control"), 1 video ("rvideo": the receiving video
// channel in the viewer's mode 0, a sending data channel in the server's
// mode 1; or the RTP video channel), 2 sound (the RTP sound channel), 3 and
// 4 the data sub-channels of the one multichannel ("data"), registered
// under 3.
//
// Lifetime by use count, all under m_lock: the registry holds one use from
// creation until the channel manager's DestroyChannel or until a newer
// channel of the same number replaces it; the channel layer holds one from
// the making of its channel object until after its DestroyChannel
// (HoldChannel, ReleaseChannel); an open stream holds one (taken at
// Connect, given back when the stream closes); every Send and Read in
// progress holds one. The last use deletes the channel, after its entry
// left the registry and outside the lock. A pointer handed to DestroyChannel
// is looked up among the live channels before anything touches it, so a
// channel already gone or replaced only costs a log line; no channel
// pointer leaves the lock without a use.
//
// Threads: channels are created on the call client's worker thread and
// destroyed by the channel layer; Send and Read come from application
// threads (Read blocks inside the channel, with a use and without the lock);
// the stream's use goes back on the signalling thread.
#ifndef SESSION_ZEL_MEDIA_ENGINE_H_
#define SESSION_ZEL_MEDIA_ENGINE_H_

#include <map>
#include <string>

#include "session/media_engine.h"
#include "session/nt_channel_info.h"
#include "talk/base/critical_section.h"

namespace cricket {

class ZEL_BaseChannel;
class ZEL_CallBackAdapt;

class ZEL_MediaEngine : public MediaEngine {
 public:
  // mode: 0 viewer, 1 server.
  explicit ZEL_MediaEngine(int mode);
  // Leaves registered channels alone.
  ~ZEL_MediaEngine() override;

  bool StartEngine() override { return true; }
  void StopEngine() override {}
  int GetCapabilityFlags() override { return 63; }
  // The RTP sound channel (number 2) with the sound and audio-state
  // adapters, and the RTP video channel (number 1), in the engine's mode.
  SoundMediaChannel* CreateSoundChannel() override;
  VideoMediaChannel* CreateVideoChannel(SoundMediaChannel* voice) override;
  // The channel layer gives back the registry's use of a channel: it leaves
  // the registry now and goes when its other uses are gone. A channel not
  // held by the registry (gone, never registered, replaced) is only logged.
  void DestroyChannel(ZEL_BaseChannel* channel) override;
  ControlMediaChannel* CreateNamedChannel(const std::string& name) override;
  bool SetEngineMode(int mode) override;
  bool SetAudioOptions(int options) override { return true; }
  bool SetVideoOptions(int options) override { return true; }
  bool SetSoundDevices(int input, int output) override { return true; }
  int GetInputLevel() override { return 0; }
  bool SetLocalMonitor(bool enable) override { return true; }
  bool SetLocalRenderer(VideoRenderer* renderer) override { return true; }
  void SetVoiceLogging(int level, const char* filter) override {}
  void SetVideoLogging(int level, const char* filter) override {}

  virtual void SetOutputVolume(int volume) {}
  virtual int GetOutputVolume() { return 0; }

  // Writes len bytes (data allocated with malloc, taken in every case) to
  // the channel of that number: the channel's own result (len for a queued
  // message, 0 for a refused one), 0 without such a channel.
  virtual int Send(int channel, void* data, int len);
  // Blocking read from the channel of that number: the channel's result,
  // -1 without such a channel.
  virtual int Read(int channel, void* buf, int len);

  // Receive adapters (types 0 to 4) for channels created afterwards; not
  // owned. The viewer sets none and reads with Read.
  void SetRecvAdapter(int type, ZEL_CallBackAdapt* adapter);
  // The audio-state adapter (the cloud module's AudioChannelState_CallBack)
  // handed to sound channels created afterwards; not owned.
  void SetAudioChannelStateCallBack(ZEL_CallBackAdapt* callback);
  // The MTU adapter handed to control channels created afterwards; the
  // channel number is not looked at.
  void SetMtuAdapter(int channel, ZEL_CallBackAdapt* adapter);

  // Copies the statistics of the channel registered under number (0 to 3);
  // false without one.
  bool GetChannelInfo(int number, nt_channel_info* out);
  // The use count of the channel registered under number, -1 without one.
  int GetUseCount(int number);
  // Channels created and not yet deleted, registered or not.
  int live_channel_count();

  // The channel layer's hold: one use more, and one given back.
  void HoldChannel(ZEL_BaseChannel* channel) override { TakeUse(channel); }
  void ReleaseChannel(ZEL_BaseChannel* channel) override {
    ReleaseUse(channel);
  }

  // One more use of a live channel (a data channel's stream at Connect).
  void TakeUse(ZEL_BaseChannel* channel);
  // Gives back a use of a live channel; the last one deletes it.
  void ReleaseUse(ZEL_BaseChannel* channel);
  void LeaveUsesChannel(ZEL_BaseChannel* channel, int number);

 private:
  struct Live {
    int number;
    bool registered;  // the registry still holds its use
  };

  void Register(ZEL_BaseChannel* channel, int number);
  // The registry has let go of the channel: its waiters are released and
  // the registry's use is dropped.
  void DropRegistryUse(ZEL_BaseChannel* channel, int number);
  // Lowers the use count; at 0 the channel leaves the books and is returned
  // for deletion once the lock is released.
  ZEL_BaseChannel* DropUse_locked(ZEL_BaseChannel* channel);
  // The registered channel of that number with one more use, or null.
  ZEL_BaseChannel* Acquire(int number);
  static int RegistryNumber(int channel) { return channel == 4 ? 3 : channel; }

  std::map<int, ZEL_BaseChannel*> m_channels;  // the registry
  std::map<ZEL_BaseChannel*, Live> m_live;     // every channel not yet deleted
  ZEL_CallBackAdapt* m_sound_adapter;
  ZEL_CallBackAdapt* m_control_adapter;
  ZEL_CallBackAdapt* m_control_mtu_adapter;
  ZEL_CallBackAdapt* m_video_adapter;
  ZEL_CallBackAdapt* m_sub3_adapter;
  ZEL_CallBackAdapt* m_sub4_adapter;
  ZEL_CallBackAdapt* m_audio_state_callback;
  int m_mode;
  talk_base::CriticalSection m_lock;
};

}  // namespace cricket

#endif  // SESSION_ZEL_MEDIA_ENGINE_H_
