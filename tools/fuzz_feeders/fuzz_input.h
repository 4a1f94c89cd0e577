// What the viewer-side fuzz targets share: the record format their inputs
// are made of, the check that traps, and the settings that keep a run
// quiet and on loopback.
//
// An input is a flags byte followed by records {kind, length (2 bytes,
// big-endian), payload}; a record whose length runs past the end takes what
// is left. The kinds are the pieces a peer would send (which connection or
// channel, which reply); each target's harness says what its kinds and its
// flags mean.
#ifndef TOOLS_FUZZ_FEEDERS_FUZZ_INPUT_H_
#define TOOLS_FUZZ_FEEDERS_FUZZ_INPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "viewer/control_manager.h"
#include "viewer/server_info.h"

// A check on what the peer's data made of the viewer's state: holds for any
// input, and a failure traps so that the fuzzer reports the input.
#define FUZZ_CHECK(cond)             \
  do {                               \
    if (!(cond)) __builtin_trap();   \
  } while (0)

namespace fuzz_feeders {

struct fuzz_record {
  uint8_t kind;
  std::string bytes;
};

struct fuzz_input {
  uint8_t flags = 0;
  std::vector<fuzz_record> records;

  // The payloads of every record of the kind, one after the other.
  std::string joined(uint8_t kind) const;
  bool has(uint8_t kind) const;
};

// Splits data as described above; kinds are taken modulo `kinds`.
fuzz_input read_fuzz_input(const uint8_t* data, size_t size, uint8_t kinds);

// At the start of every input (only the first call does something): the
// log goes to /dev/null (unless VEXA_LOG is set), the time-outs that only
// guard against a hang are long, the not-ready pause is none, and the
// upgrade notice (which would print to the UI's stream) is not asked for.
void prepare_fuzz_process();

// True when the record is what an accepted server information reply may
// make: a terminated name and identity within their fields, the identity
// empty or 32 lower-case hexadecimal digits, and the sender's address.
bool sound_server_record(const _server_info& record, const char* addr);

// The controller's part: counts what a session manager announced at the
// end of a connect.
class counting_handler : public control_manager_handler {
 public:
  void on_audio_init(int rate, int bits, int frame, int channels) override {
    FUZZ_CHECK(channels == 2);
    ++audio;
  }
  void on_video_init() override { ++video; }
  void on_cmd_channel_init() override { ++cmd; }
  void on_disconnect() override {}

  // Whether the connect told the controller nothing, or told it once of
  // the video, the audio and (with it) the command channel.
  bool told_nothing() const { return video == 0 && audio == 0 && cmd == 0; }
  bool told_once(bool cmd_channel) const {
    return video == 1 && audio == 1 && cmd == (cmd_channel ? 1 : 0);
  }

  int audio = 0, video = 0, cmd = 0;
};

// Calls read(buffer, capacity) with a buffer of exactly capacity bytes (so
// that a write past it is reported) until done(result) holds, which must
// happen within max_reads calls; every result is -1 to capacity.
template <typename Read, typename Done>
void read_until(Read read, int capacity, size_t max_reads, Done done) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
  for (size_t reads = 1;; ++reads) {
    const int n = read(buffer.get(), capacity);
    FUZZ_CHECK(n >= -1 && n <= capacity);
    if (done(n)) return;
    FUZZ_CHECK(reads < max_reads);
  }
}

}  // namespace fuzz_feeders

#endif  // TOOLS_FUZZ_FEEDERS_FUZZ_INPUT_H_
