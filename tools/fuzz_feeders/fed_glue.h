// The cloud glue for the viewer-side fuzz targets, with the cloud module
// replaced by the input: the desktop side of the call has sent everything
// the input gives each channel and then hung up. As the module's reads do,
// a read of a stream channel (0 control, 1 video, 3 command) returns the
// whole request or, when the channel holds less, 0 (the call has closed);
// a read of the audio channel (2) returns one packet cut to the length
// asked for, or 0 when none is left. Writes are taken and dropped. The
// call is always placed and its channels are open until it is hung up.
//
// The manager's reply guard may hang up from its own thread: the channels
// are guarded by a lock.
#ifndef TOOLS_FUZZ_FEEDERS_FED_GLUE_H_
#define TOOLS_FUZZ_FEEDERS_FED_GLUE_H_

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "viewer/jingle_client.h"

namespace fuzz_feeders {

class fed_glue : public jingle_client {
 public:
  static constexpr int kAudioChannel = 2;
  static constexpr int kChannels = 4;

  // channels: 3, or 4 with the command channel.
  explicit fed_glue(int channels);

  // Stream channels: appended to what the channel holds; audio: one packet.
  void give(int channel, const std::string& bytes);
  size_t audio_packets_left();
  int hang_ups() const { return m_hang_ups.load(); }

  int get_login_status(bool wait) override { return 3; }
  int channel_count() const override { return m_channels; }
  void jingle_call_init() override {}
  bool jingle_call_to(const char* jid) override { return true; }
  void jingle_hang_up() override;
  bool wait_channels(int seconds, const std::atomic<bool>* abort = nullptr) override;
  void cancel_channel_wait() override {}
  int read(int channel, void* buffer, int length) override;
  int write(int channel, const void* data, int length) override;

 private:
  const int m_channels;
  std::mutex m_lock;
  bool m_closed = false;
  std::string m_streams[kChannels];
  size_t m_read_at[kChannels] = {0, 0, 0, 0};
  std::deque<std::string> m_packets;
  std::atomic<int> m_hang_ups{0};
};

}  // namespace fuzz_feeders

#endif  // TOOLS_FUZZ_FEEDERS_FED_GLUE_H_
