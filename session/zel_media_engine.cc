/*
 * Creates the call's channels, keeps them in a number-keyed registry and a map of live channels,
 * and routes Send and Read by channel number. Every path to a channel goes through use counts kept
 * under m_lock. Register gives the registry's use, Acquire and TakeUse add uses, and
 * DropUse_locked removes one. At zero it takes the channel out of both maps and hands it back, and
 * the caller deletes it after releasing the lock. Unregistering, by DestroyChannel or by
 * replacement in Register, calls OnUnregistered without the lock and then drops the registry's use
 * the same way.
 */
#include "session/zel_media_engine.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "session/aes_filter.h"
#include "session/rtp_stack.h"
#include "session/zel_callback_adapt.h"
#include "session/zel_data_channel.h"
#include "session/zel_multi_channel.h"
#include "session/zel_sound_channel.h"
#include "session/zel_video_channel.h"
#include "talk/base/zel_log_message.h"

namespace cricket {

ZEL_MediaEngine::ZEL_MediaEngine(int mode)
    : m_sound_adapter(nullptr),
      m_control_adapter(nullptr),
      m_control_mtu_adapter(nullptr),
      m_video_adapter(nullptr),
      m_sub3_adapter(nullptr),
      m_sub4_adapter(nullptr),
      m_audio_state_callback(nullptr),
      m_mode(mode) {
  // The viewer's receiving RTP sessions are paced by the stack's scheduler.
  if (mode == 0)
    RtpStackStartScheduler();
  else
    RtpStackInit();
}

ZEL_MediaEngine::~ZEL_MediaEngine() {}

bool ZEL_MediaEngine::SetEngineMode(int mode) {
  talk_base::CritScope lock(&m_lock);
  m_mode = mode;
  return true;
}

SoundMediaChannel* ZEL_MediaEngine::CreateSoundChannel() {
  ZEL_CallBackAdapt* adapter;
  ZEL_CallBackAdapt* state_adapter;
  int mode;
  {
    talk_base::CritScope lock(&m_lock);
    adapter = m_sound_adapter;
    state_adapter = m_audio_state_callback;
    mode = m_mode;
  }
  ZEL_SoundChannel* channel = new ZEL_SoundChannel(mode);
  channel->SetRecvAdapter(adapter);
  channel->SetAudioStateAdapter(state_adapter);
  Register(channel, 2);
  return channel;
}

VideoMediaChannel* ZEL_MediaEngine::CreateVideoChannel(
    SoundMediaChannel* voice) {
  int mode;
  {
    talk_base::CritScope lock(&m_lock);
    mode = m_mode;
  }
  ZEL_VideoChannel* channel = new ZEL_VideoChannel(mode, this);
  Register(channel, 1);
  return channel;
}

ControlMediaChannel* ZEL_MediaEngine::CreateNamedChannel(
    const std::string& name) {
  ZEL_CallBackAdapt* control_adapter;
  ZEL_CallBackAdapt* control_mtu_adapter;
  ZEL_CallBackAdapt* video_adapter;
  ZEL_CallBackAdapt* sub3_adapter;
  ZEL_CallBackAdapt* sub4_adapter;
  int mode;
  {
    talk_base::CritScope lock(&m_lock);
    control_adapter = m_control_adapter;
    control_mtu_adapter = m_control_mtu_adapter;
    video_adapter = m_video_adapter;
    sub3_adapter = m_sub3_adapter;
    sub4_adapter = m_sub4_adapter;
    mode = m_mode;
  }
  ZEL_DataChannel* channel;
  int number;
  // Only these three names make a channel; any other name returns null and registers nothing.
  if (name == "control") {
    channel = new ZEL_DataChannel(name, this);
    if (control_adapter != nullptr)
      channel->SetRecvAdapter(control_adapter);
    if (control_mtu_adapter != nullptr)
      channel->SetMtuAdapter(control_mtu_adapter);
    number = 0;
  } else if (name == "rvideo") {
    // Mode 0 receives video on its own channel type; in any other mode rvideo is a plain data
    // channel.
    if (mode == 0)
      channel = new ZEL_DataChannel_VideoRecv(name, this);
    else
      channel = new ZEL_DataChannel(name, this);
    if (video_adapter != nullptr)
      channel->SetRecvAdapter(video_adapter);
    number = 1;
  } else if (name == "data") {
    ZEL_MultiChannel* multi = new ZEL_MultiChannel(name, this);
    if (sub3_adapter != nullptr)
      multi->AttachSubChannelAdapter(3, sub3_adapter);
    if (sub4_adapter != nullptr)
      multi->AttachSubChannelAdapter(4, sub4_adapter);
    channel = multi;
    // Both sub-channels live on this one channel; Send and Read reach sub-channel 4 through
    // RegistryNumber.
    number = 3;
  } else {
    return nullptr;
  }
  Register(channel, number);
  return channel;
}

void ZEL_MediaEngine::Register(ZEL_BaseChannel* channel, int number) {
  ZEL_BaseChannel* replaced = nullptr;
  {
    talk_base::CritScope lock(&m_lock);
    // The new channel starts with only the registry's use; the layer's hold and the stream's use
    // come later through TakeUse.
    channel->m_use_count = 1;
    m_live[channel] = Live{number, true};
    auto it = m_channels.find(number);
    if (it != m_channels.end()) {
      // The replaced channel loses the registry's use: it goes once its
      // stream and its readers and writers are done with it.
      replaced = it->second;
      ZLOG(LS_INFO) << " ZEL_MediaEngine replaces channel  " << number;
      m_live[replaced].registered = false;
      it->second = channel;
    } else {
      m_channels[number] = channel;
    }
  }
  // The replaced channel is unregistered outside the lock, because readers it releases return
  // through ReleaseUse, which takes m_lock.
  if (replaced != nullptr)
    DropRegistryUse(replaced, number);
}

ZEL_BaseChannel* ZEL_MediaEngine::DropUse_locked(ZEL_BaseChannel* channel) {
  auto live = m_live.find(channel);
  if (live == m_live.end())
    return nullptr;
  // Example: a channel with the registry's use and one Read in progress has count 2;
  // DestroyChannel lowers it to 1, and the reader's ReleaseUse lowers it to 0, which returns it
  // for deletion.
  if (--channel->m_use_count > 0)
    return nullptr;
  int number = live->second.number;
  auto entry = m_channels.find(number);
  // The registry entry is erased only while it still points at this channel, so a newer channel
  // registered under the same number stays.
  if (entry != m_channels.end() && entry->second == channel)
    m_channels.erase(entry);
  m_live.erase(live);
  return channel;
}

void ZEL_MediaEngine::DestroyChannel(ZEL_BaseChannel* channel) {
  int number;
  {
    talk_base::CritScope lock(&m_lock);
    ZLOG(LS_INFO) << " ZEL_MediaEngine try DestroyChannel  "
                  << static_cast<void*>(channel);
    auto live = m_live.find(channel);
    // A pointer missing from m_live is only compared as a key and never dereferenced. A second
    // DestroyChannel finds registered false and does nothing.
    if (live == m_live.end() || !live->second.registered)
      return;
    number = live->second.number;
    ZLOG(LS_INFO) << " ZEL_MediaEngine DestroyChannel  " << number;
    live->second.registered = false;
    auto entry = m_channels.find(number);
    if (entry != m_channels.end() && entry->second == channel)
      m_channels.erase(entry);
  }
  DropRegistryUse(channel, number);
}

void ZEL_MediaEngine::DropRegistryUse(ZEL_BaseChannel* channel, int number) {
  // The registry's use is still held: the channel stays while it releases
  // its waiters, without the lock.
  channel->OnUnregistered();
  ZEL_BaseChannel* gone;
  {
    talk_base::CritScope lock(&m_lock);
    // This need not be the last use: a blocked Read or an open stream keeps the channel until its
    // own ReleaseUse.
    gone = DropUse_locked(channel);
    if (gone != nullptr)
      ZLOG(LS_INFO) << "ZEL_MediaEngine deleted channel  " << number;
  }
  // gone is null while other uses remain, and deleting null does nothing; the deletion always runs
  // after the lock is released.
  delete gone;
}

void ZEL_MediaEngine::TakeUse(ZEL_BaseChannel* channel) {
  talk_base::CritScope lock(&m_lock);
  // A channel already deleted or never registered gains no use, so a late TakeUse cannot bring it
  // back.
  if (m_live.count(channel) != 0)
    ++channel->m_use_count;
}

void ZEL_MediaEngine::ReleaseUse(ZEL_BaseChannel* channel) {
  ZEL_BaseChannel* gone = nullptr;
  int number = -1;
  {
    talk_base::CritScope lock(&m_lock);
    auto live = m_live.find(channel);
    if (live != m_live.end())
      number = live->second.number;
    gone = DropUse_locked(channel);
    if (gone != nullptr)
      ZLOG(LS_INFO) << "ZEL_MediaEngine::LeaveUsesChannel: delete channel  "
                    << number;
  }
  delete gone;
}

void ZEL_MediaEngine::LeaveUsesChannel(ZEL_BaseChannel* channel, int number) {
  ReleaseUse(channel);
}

ZEL_BaseChannel* ZEL_MediaEngine::Acquire(int number) {
  talk_base::CritScope lock(&m_lock);
  auto entry = m_channels.find(number);
  if (entry == m_channels.end())
    return nullptr;
  // The use is taken under the same lock as the lookup, so the channel cannot be deleted between
  // being found and being used.
  ++entry->second->m_use_count;
  return entry->second;
}

int ZEL_MediaEngine::Send(int channel, void* data, int len) {
  // Send owns data in every case, so each early return frees it.
  if (len < 1) {
    free(data);
    return 0;
  }
  const int number = RegistryNumber(channel);
  ZEL_BaseChannel* target = Acquire(number);
  if (target == nullptr) {
    free(data);
    return 0;
  }
  int result;
  // Sub-channels 3 and 4 are framed by the multichannel; a channel of another type under 3 sends
  // the raw bytes.
  if (channel == 3 || channel == 4) {
    ZEL_MultiChannel* multi = dynamic_cast<ZEL_MultiChannel*>(target);
    if (multi != nullptr)
      result = multi->WriteSubChannel(channel, data, len) > 0 ? len : 0;
    else
      result = target->Send(data, len);
  } else if (channel == 0 && len == 12 && aes_filter.encrypt_control) {
    ZEL_DataChannel* control = dynamic_cast<ZEL_DataChannel*>(target);
    // out_length starts at 16384 and is afterwards used as the length of the ciphered output.
    int out_length = 16384;
    void* out = aes_filter.output_buffer();
    aes_filter.EncryptWithDefaultKey(data, len, out, &out_length);
    if (out == nullptr || control == nullptr) {
      // The filter has no output buffer here: the message goes out as it is.
      static std::atomic<bool> logged{false};
      if (!logged.exchange(true))
        ZLOG(LS_WARNING) << " ZEL_MediaEngine: the audio filter gives no"
                         << " output; control messages go out unciphered";
      result = target->Send(data, len);
    } else {
      // The ciphertext is copied into its own allocation because WriteFrame takes and frees what
      // it gets; at least one byte is allocated, so a zero length still gives a pointer to free.
      void* copy = malloc(out_length > 0 ? out_length : 1);
      memcpy(copy, out, out_length > 0 ? out_length : 0);
      free(data);
      // The ciphertext goes out as a sub-channel 0 frame, and the result counts ciphered bytes,
      // not the 12 plain ones.
      result = ZEL_MultiChannel::WriteFrame(control, 0, copy, out_length) > 0
                   ? out_length
                   : 0;
    }
  } else {
    result = target->Send(data, len);
  }
  // Gives back Acquire's use; if DestroyChannel ran meanwhile, this call deletes the channel.
  ReleaseUse(target);
  return result;
}

int ZEL_MediaEngine::Read(int channel, void* buf, int len) {
  if (len < 1)
    return 0;
  ZEL_BaseChannel* target = Acquire(RegistryNumber(channel));
  if (target == nullptr)
    return -1;
  int result;
  ZEL_MultiChannel* multi = (channel == 3 || channel == 4)
                                ? dynamic_cast<ZEL_MultiChannel*>(target)
                                : nullptr;
  if (multi != nullptr)
    result = multi->ReadSubChannel(channel, buf, len);
  else
    result = target->Read(buf, len);
  ReleaseUse(target);
  return result;
}

void ZEL_MediaEngine::SetRecvAdapter(int type, ZEL_CallBackAdapt* adapter) {
  talk_base::CritScope lock(&m_lock);
  switch (type) {
    case 0: m_control_adapter = adapter; break;
    case 1: m_video_adapter = adapter; break;
    case 2: m_sound_adapter = adapter; break;
    case 3: m_sub3_adapter = adapter; break;
    case 4: m_sub4_adapter = adapter; break;
    default: break;
  }
}

void ZEL_MediaEngine::SetMtuAdapter(int channel, ZEL_CallBackAdapt* adapter) {
  talk_base::CritScope lock(&m_lock);
  m_control_mtu_adapter = adapter;
}

void ZEL_MediaEngine::SetAudioChannelStateCallBack(
    ZEL_CallBackAdapt* callback) {
  talk_base::CritScope lock(&m_lock);
  m_audio_state_callback = callback;
}

bool ZEL_MediaEngine::GetChannelInfo(int number, nt_channel_info* out) {
  talk_base::CritScope lock(&m_lock);
  // Number 4 is refused because its data lives in the channel under 3.
  if (number < 0 || number > 3)
    return false;
  auto entry = m_channels.find(number);
  if (entry == m_channels.end())
    return false;
  memcpy(out, &entry->second->m_info, sizeof(*out));
  return true;
}

int ZEL_MediaEngine::live_channel_count() {
  talk_base::CritScope lock(&m_lock);
  return static_cast<int>(m_live.size());
}

int ZEL_MediaEngine::GetUseCount(int number) {
  talk_base::CritScope lock(&m_lock);
  auto entry = m_channels.find(number);
  // The count includes the registry's use, so a registered channel that nothing else holds reports
  // 1.
  return entry == m_channels.end() ? -1 : entry->second->m_use_count;
}

}  // namespace cricket
