// Drives the command-channel receiver over a real session manager's command
// path with what a desktop server sends on it: the input is a flags byte
// followed by records {kind, length (2 bytes, big-endian), payload}, whose
// payloads, one after the other, are the bytes of the command path (64-byte
// messages; a ping carries its stamp at offset 12); the kind is not used.
// Flags: bit 0 runs a LAN session (the command read connection of a
// session accepted by a loopback desktop server of the harness's,
// tools/fuzz_feeders/lan_desk.h), else a cloud session (channel 3 of a
// call that delivers the input, tools/fuzz_feeders/fed_glue.h); bit 1 asks
// the receiver to ignore pings; bit 2 attaches no statistics collector.
// The session's connect is a fixed well-formed one with the command
// channel. The receiver's loop runs until its read ends with the stream.
//
// Checks: the session is accepted with its command channel, the receiver
// ends at the end of the stream, and the round trips it keeps are whole
// pings only: no more of them than 64-byte messages, none when pings are
// ignored, none negative (a stamp ahead of the session's clock), and the
// smallest no larger than the largest.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "cloud/nt_api.h"
#include "tools/fuzz_feeders/fed_glue.h"
#include "tools/fuzz_feeders/fuzz_input.h"
#include "tools/fuzz_feeders/lan_desk.h"
#include "viewer/benchmark_collector.h"
#include "viewer/command_channel_recver.h"
#include "viewer/control_manager_lan.h"
#include "viewer/control_manager_wan.h"
#include "viewer/lan_protocol.h"

namespace {

using fuzz_feeders::fed_glue;
using fuzz_feeders::lan_desk;

// The desktop server's acceptance with the command channel and one video
// band (the same in both forms).
std::string accepting_reply() {
  lan_protocol::auth_response resp = {};
  resp.status = lan_protocol::kAuthAccepted;
  resp.capabilities = lan_protocol::kCapCmdChannel;
  uint8_t raw[lan_protocol::kAuthMsgSize];
  lan_protocol::build_auth_response(resp, raw);
  return std::string(reinterpret_cast<const char*>(raw), sizeof(raw));
}

// The receiver's loop, run on the harness's thread (the controller gives
// it a thread of its own).
class inline_recver : public command_channel_recver {
 public:
  using command_channel_recver::run;
};

// Runs the receiver over the manager's command path until the path ends.
void receive(control_manager* manager, const std::string& stream, uint8_t flags) {
  benchmark_collector stats;
  inline_recver recver;
  recver.set_manager(manager);
  recver.set_benchmark((flags & 0x04) ? nullptr : &stats);
  recver.set_ignore_ping(flags & 0x02);
  recver.run();

  const stat_group& ping = stats.m_ping;
  FUZZ_CHECK(ping.count <= stream.size() / lan_protocol::kCmdMsgSize);
  if (flags & 0x06) FUZZ_CHECK(ping.count == 0);
  if (ping.count > 0) {
    FUZZ_CHECK(ping.min <= ping.max);
    FUZZ_CHECK(ping.max < 0x80000000u);
  }
}

void run_lan(const std::string& stream, uint8_t flags) {
  static lan_desk* desk = new lan_desk;
  FUZZ_CHECK(desk->ok());
  std::string bytes[lan_desk::kPorts];
  bytes[lan_desk::kAuthPort] = accepting_reply();
  uint8_t format[lan_protocol::kLanAudioFormatSize];
  lan_protocol::build_lan_audio_format({0, 0, 0}, format);
  bytes[lan_desk::kAudioPort].assign(reinterpret_cast<const char*>(format), sizeof(format));
  desk->serve(bytes);
  {
    fuzz_feeders::counting_handler handler;
    control_manager_lan manager;
    manager.set_handler(&handler);
    _server_info record = desk->record(1);
    FUZZ_CHECK(manager.connect_to_server(&record) == 0);
    FUZZ_CHECK(handler.told_once(true));
    // Control, the band, the command channel's read and write.
    FUZZ_CHECK(desk->feed_video_port({"", "", stream, ""}) == 4);
    receive(&manager, stream, flags);
  }
  desk->finish();
}

void run_cloud(const std::string& stream, uint8_t flags) {
  nt_set_aes_filter(0, 0, 0);
  fed_glue glue(4);
  uint8_t format[lan_protocol::kCloudAudioFormatSize];
  lan_protocol::build_cloud_audio_format({0, 1, 0, 0, 0}, format);
  glue.give(control_manager_wan::kControlChannel,
            accepting_reply() +
                std::string(reinterpret_cast<const char*>(format), sizeof(format)));
  glue.give(control_manager_wan::kCommandChannel, stream);

  fuzz_feeders::counting_handler handler;
  control_manager_wan manager;
  manager.set_handler(&handler);
  manager.set_jingle_client(&glue);
  _server_info record{};
  SERVER_INFO_SET_TEXT(record.jid, "desk@vexa.test/zelserver:0");
  FUZZ_CHECK(manager.connect_to_server(&record) == 0);
  FUZZ_CHECK(handler.told_once(true));
  receive(&manager, stream, flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_feeders::prepare_fuzz_process();
  const fuzz_feeders::fuzz_input input = fuzz_feeders::read_fuzz_input(data, size, 1);
  const std::string stream = input.joined(0);
  if (input.flags & 0x01)
    run_lan(stream, input.flags);
  else
    run_cloud(stream, input.flags);
  return 0;
}
