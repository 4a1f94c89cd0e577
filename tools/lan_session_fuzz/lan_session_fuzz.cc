// Drives the LAN session manager's reads with what a desktop server on the
// local network sends, over real connections on loopback (a desktop server
// of the harness's, tools/fuzz_feeders/lan_desk.h, answers every
// connection with a piece of the input and then ends the stream). The
// input is a flags byte and records {kind, length (2 bytes, big-endian),
// payload}; the records of one kind are sent one after the other on the
// same connection:
//   0  the authentication connection: the authentication reply
//   1  the audio connection: the audio format, then audio packets
//   2  the first video band's connection: video packets
//   3  the second video band's connection: video packets
//   4  a server information reply, read by a probe (read_server_info) and
//      by the discovery sweep's reader (do_handshake) in turn
//   5  one discovery answer datagram each (wrap_server_info)
// With a kind-0 record the manager connects (connect_to_server) and, when
// it is accepted, reads every band and the audio to the end of its stream.
// Flags: bits 0-5 times 32 is the readers' buffer size (0 to 2016 bytes,
// allocated to the byte, so that a write past it is reported); bit 6
// attaches a statistics collector with audio-video sync on, whose picture
// time makes old audio packets late; bit 7 asks for two video bands.
//
// Checks: a connect's result is 0 to 7, and an accepted one made exactly
// the connections its reply asked for and told the controller once; every
// read returns -1 to the buffer's size and a stream that ended is reported
// lost within one read per packet header; the probe and the sweep agree on
// every reply, and every record they or a datagram make has a terminated
// name and identity and the sender's address; only a datagram of the
// answer's size makes a record.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/socket_stream.h"
#include "tools/fuzz_feeders/fuzz_input.h"
#include "tools/fuzz_feeders/lan_desk.h"
#include "viewer/benchmark_collector.h"
#include "viewer/control_manager_lan.h"
#include "viewer/lan_protocol.h"

namespace {

using fuzz_feeders::lan_desk;

const char kLoopback[] = "127.0.0.1";

enum kind : uint8_t {
  kAuthReply,
  kAudio,
  kVideoBand0,
  kVideoBand1,
  kServerInfoReply,
  kDatagram,
  kKinds
};

// A stream that ended is reported lost (-1) by the read after its last
// whole packet; every read before takes at least a 4-byte packet header.
bool lost(int n) { return n == -1; }

void run_session(lan_desk* desk, const fuzz_feeders::fuzz_input& input) {
  const int capacity = (input.flags & 0x3f) * 32;
  std::string bytes[lan_desk::kPorts];
  bytes[lan_desk::kAuthPort] = input.joined(kAuthReply);
  bytes[lan_desk::kAudioPort] = input.joined(kAudio);
  desk->serve(bytes);
  {
    fuzz_feeders::counting_handler handler;
    benchmark_collector stats;
    control_manager_lan manager;
    manager.set_handler(&handler);
    if (input.flags & 0x40) {
      stats.m_av_sync = 1;
      stats.m_video_ms = 1000;
      manager.set_benchmark(&stats);
    }
    _server_info record = desk->record((input.flags & 0x80) ? 2 : 1);

    const connect_status status = manager.connect_to_server(&record);
    FUZZ_CHECK(status >= 0 && status <= lan_protocol::kConnectFailed);
    if (status == 0) {
      const _server_info& session = *manager.server_info();
      FUZZ_CHECK(session.thread_number == 1 || session.thread_number == 2);
      const int bands = session.thread_number;
      // The video port's connections in their order: control, the bands,
      // the command channel's read and write.
      std::vector<std::string> pieces = {"", input.joined(kVideoBand0)};
      if (bands == 2) pieces.push_back(input.joined(kVideoBand1));
      const int expected = 1 + bands + (session.cmd_channel ? 2 : 0);
      FUZZ_CHECK(desk->feed_video_port(pieces) == expected);
      FUZZ_CHECK(handler.told_once(session.cmd_channel));

      for (int band = 0; band < bands; ++band) {
        fuzz_feeders::read_until(
            [&](void* b, int n) { return manager.read_video_data(band, b, n); }, capacity,
            pieces[1 + band].size() / 4 + 1, lost);
      }
      const std::string audio = bytes[lan_desk::kAudioPort];
      fuzz_feeders::read_until([&](void* b, int n) { return manager.read_audio_data(b, n); },
                               capacity, audio.size() / 4 + 1, lost);
    } else {
      FUZZ_CHECK(handler.told_nothing());
    }
  }
  desk->finish();
}

bool same_record(const _server_info& a, const _server_info& b) {
  return strcmp(a.name, b.name) == 0 && strcmp(a.addr, b.addr) == 0 &&
         strcmp(a.uid, b.uid) == 0 && memcmp(a.mac, b.mac, sizeof(a.mac)) == 0 &&
         a.netdevtype == b.netdevtype;
}

// One reply, read by the probe's reader and by the sweep's.
void read_reply(lan_desk* desk, const std::string& reply) {
  std::string bytes[lan_desk::kPorts];
  bytes[lan_desk::kInfoPort] = reply;
  control_manager_lan manager;

  desk->serve(bytes);
  std::unique_ptr<_server_info> probed;
  {
    socket_stream socket;
    struct timeval guard = {10, 0};
    FUZZ_CHECK(socket.create(false) &&
               socket.connect(kLoopback, desk->port(lan_desk::kInfoPort), &guard));
    probed.reset(manager.read_server_info(&socket, 10000));
    socket.close();
  }

  std::vector<std::unique_ptr<_server_info>> candidates;
  candidates.emplace_back(new _server_info());
  SERVER_INFO_SET_TEXT(candidates[0]->addr, kLoopback);
  candidates[0]->port = desk->port(lan_desk::kInfoPort);
  std::vector<std::unique_ptr<_server_info>> swept =
      manager.do_handshake(std::move(candidates), 10, nullptr);
  desk->finish();

  FUZZ_CHECK(swept.size() <= 1);
  FUZZ_CHECK((probed != nullptr) == (swept.size() == 1));
  if (probed) {
    FUZZ_CHECK(fuzz_feeders::sound_server_record(*probed, kLoopback));
    FUZZ_CHECK(same_record(*probed, *swept[0]));
  }
}

void read_datagram(const std::string& datagram) {
  struct sockaddr_in from = {};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::unique_ptr<_server_info> record(control_manager::wrap_server_info(
      reinterpret_cast<const uint8_t*>(datagram.data()), static_cast<int>(datagram.size()),
      from));
  FUZZ_CHECK((record != nullptr) == (datagram.size() == lan_protocol::kUdpServerInfoSize));
  if (record) FUZZ_CHECK(fuzz_feeders::sound_server_record(*record, kLoopback));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_feeders::prepare_fuzz_process();
  static lan_desk* desk = new lan_desk;
  FUZZ_CHECK(desk->ok());
  const fuzz_feeders::fuzz_input input = fuzz_feeders::read_fuzz_input(data, size, kKinds);
  if (input.has(kAuthReply)) run_session(desk, input);
  if (input.has(kServerInfoReply)) read_reply(desk, input.joined(kServerInfoReply));
  for (const fuzz_feeders::fuzz_record& r : input.records)
    if (r.kind == kDatagram) read_datagram(r.bytes);
  return 0;
}
