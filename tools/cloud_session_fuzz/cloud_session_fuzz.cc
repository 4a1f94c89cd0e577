// Drives the cloud session manager's channel reads with what a desktop
// server sends over a cloud call: the glue's call is the input
// (tools/fuzz_feeders/fed_glue.h), which the desktop side has sent and
// then hung up. The input is a flags byte and records {kind, length (2
// bytes, big-endian), payload}:
//   0  control channel bytes: the authentication reply, then the cloud
//      audio format
//   1  video channel bytes: video messages (16-byte header and payload)
//   2  one audio channel packet (one or two frames, each a 4-byte
//      little-endian length and that many bytes; or enciphered)
// The manager connects (connect_to_server) and, when it is accepted, reads
// the video to the end of its stream and the audio until no packet is left.
// Flags: bits 0-5 times 32 is the readers' buffer size (0 to 2016 bytes,
// allocated to the byte, so that a write past it is reported); bit 6 makes
// the call one of four channels (with the command channel); bit 7 attaches
// a statistics collector.
//
// Checks: a connect's result is -1 to 7, a refusal or an unreadable reply
// has hung the call up, and an accepted connect told the controller once
// and carries one or two audio frames a packet; every read returns -1 to
// the buffer's size; the video stream that ended is reported lost within
// one read per message header, and the audio reader hands out at most two
// frames a packet.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "cloud/nt_api.h"
#include "tools/fuzz_feeders/fed_glue.h"
#include "tools/fuzz_feeders/fuzz_input.h"
#include "viewer/benchmark_collector.h"
#include "viewer/control_manager_wan.h"
#include "viewer/lan_protocol.h"

namespace {

using fuzz_feeders::fed_glue;

// The kinds are the channel numbers.
enum kind : uint8_t { kControl, kVideo, kAudioPacket, kKinds };
static_assert(kAudioPacket == fed_glue::kAudioChannel, "a kind is its channel");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_feeders::prepare_fuzz_process();
  const fuzz_feeders::fuzz_input input = fuzz_feeders::read_fuzz_input(data, size, kKinds);
  const int capacity = (input.flags & 0x3f) * 32;
  // The cipher flags are the module's, set by the last accepted reply.
  nt_set_aes_filter(0, 0, 0);

  fed_glue glue((input.flags & 0x40) ? 4 : 3);
  size_t packets = 0;
  for (const fuzz_feeders::fuzz_record& r : input.records) {
    glue.give(r.kind, r.bytes);
    packets += r.kind == kAudioPacket;
  }
  const std::string video = input.joined(kVideo);

  fuzz_feeders::counting_handler handler;
  benchmark_collector stats;
  control_manager_wan manager;
  manager.set_handler(&handler);
  manager.set_jingle_client(&glue);
  if (input.flags & 0x80) manager.set_benchmark(&stats);
  _server_info record{};
  SERVER_INFO_SET_TEXT(record.jid, "desk@vexa.test/zelserver:0");
  record.width = 1024;
  record.height = 768;

  const connect_status status = manager.connect_to_server(&record);
  FUZZ_CHECK(status >= -1 && status <= lan_protocol::kConnectFailed);
  if (status == -1 || (status >= 1 && status <= 6)) FUZZ_CHECK(glue.hang_ups() > 0);
  if (status != 0) {
    FUZZ_CHECK(handler.told_nothing());
    return 0;
  }
  const _server_info& session = *manager.server_info();
  FUZZ_CHECK(session.afs_per_packet == 1 || session.afs_per_packet == 2);
  FUZZ_CHECK(handler.told_once(session.cmd_channel));

  fuzz_feeders::read_until([&](void* b, int n) { return manager.read_video_data(0, b, n); },
                           capacity, video.size() / lan_protocol::kVideoMessageHeaderSize + 1,
                           [](int n) { return n == -1; });
  // Each packet gives at most two reads; the reader is done when it has
  // nothing and the call nothing more (or its buffer has no room at all).
  fuzz_feeders::read_until(
      [&](void* b, int n) { return manager.read_audio_data(b, n); }, capacity, 2 * packets + 1,
      [&](int n) {
        return n == -1 || (n == 0 && (capacity == 0 || glue.audio_packets_left() == 0));
      });
  return 0;
}
