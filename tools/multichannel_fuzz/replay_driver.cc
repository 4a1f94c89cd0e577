// The replay stand-in for libFuzzer (see tools/fuzz_replay) with seeds of
// multichannel streams: frames of both sub-channels, the largest frame, a
// frame inside a refused header and a frame of an unknown sub-channel.
#include "tools/fuzz_replay/fuzz_replay.h"

namespace {

std::string Frame(int sub_channel, const std::string& payload) {
  std::string f("\xAA\x55", 2);
  f += static_cast<char>(sub_channel);
  f += '\x01';
  uint32_t len = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) f += static_cast<char>(len >> (8 * i));
  return f + payload;
}

}  // namespace

int main(int argc, char** argv) {
  return FuzzReplayMain(
      argc, argv,
      {
          "\x05" + Frame(3, "ping") + Frame(4, "") + Frame(3, std::string(300, 'x')),
          "\x20" + Frame(4, std::string(32759, 'y')) + Frame(3, "tail"),
          std::string("\x01\xAA\x55\xAA\x55\x03\x01\x05\x00\x00\x00hello", 15) +
              Frame(7, "skip") + Frame(3, "end"),
      },
      {"\xAA", "\x55", "\xAA\x55", "\x03", "\x04", "\xF7\x7F", "\xF8\x7F",
       "\xFF\xFF\xFF\xFF"},
      4242);
}
