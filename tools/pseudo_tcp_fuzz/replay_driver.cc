// The replay stand-in for libFuzzer (see tools/fuzz_replay) with seeds of
// records (see pseudo_tcp_fuzz.cc): open streams that receive in and out of
// order, send, see duplicate acknowledgements, change their MTU, fail to
// write, close, and get reset.
#include <stdint.h>

#include <string>
#include <vector>

#include "talk/base/byte_order.h"
#include "tools/fuzz_replay/fuzz_replay.h"

namespace {

std::string Record(uint8_t op, const std::string& payload) {
  std::string r(1, static_cast<char>(op));
  r.push_back(static_cast<char>(payload.size() >> 8));
  r.push_back(static_cast<char>(payload.size()));
  return r + payload;
}

std::string Seg(uint32_t seq, uint32_t ack, uint8_t flags, uint16_t wnd,
                const std::string& data) {
  char h[24] = {};
  talk_base::SetBE32(h, 0x0badcafe);
  talk_base::SetBE32(h + 4, seq);
  talk_base::SetBE32(h + 8, ack);
  h[13] = static_cast<char>(flags);
  talk_base::SetBE16(h + 14, wnd);
  talk_base::SetBE32(h + 16, 0x12345678);
  return std::string(h, sizeof(h)) + data;
}

std::string Clock(uint32_t ms) {
  char b[4];
  talk_base::SetBE32(b, ms);
  return Record(2, std::string(b, sizeof(b)));
}

// Open streams that receive, send, lose and reorder.
std::vector<std::string> Seeds() {
  std::string passive(1, '\0'), active(1, '\1'), bare(1, '\2');
  passive += Record(0, Seg(1, 1, 0, 32768, "hello")) + Record(0, Seg(11, 1, 0, 32768, "world")) +
             Record(0, Seg(6, 1, 0, 32768, "gap!!")) + Clock(150) + Record(4, "\x00\x00\x00\x40") +
             Record(3, std::string(3000, 'x')) + Record(0, Seg(16, 1400, 0, 0, "")) +
             Clock(20000);
  active += Record(3, std::string(5000, 'y')) + Record(0, Seg(1, 1377, 0, 65535, "")) +
            Record(0, Seg(1, 1377, 0, 65535, "")) + Record(0, Seg(1, 1377, 0, 65535, "")) +
            Record(0, Seg(1, 1377, 0, 65535, "")) + Record(5, "\x00\x00\x01\xf4") +
            Record(6, "\x00\x00\x00\x01") + Record(3, std::string(2000, 'z')) + Clock(5000) +
            Record(7, "\x00\x00\x00\x10") + Clock(100000);
  bare += Record(0, Seg(0, 0, 2, 100, std::string(1, '\0'))) + Record(0, Seg(1, 1, 4, 0, "")) +
          Record(0, Seg(0, 0, 2, 100, "")) + Record(0, std::string(23, 'q')) + Clock(70000);
  return {passive, active, bare};
}

}  // namespace

int main(int argc, char** argv) {
  // Record heads (datagram of 24 and of 1400 bytes, clock step, send) and
  // the numbers that sit on the edges of sequence space and windows.
  return FuzzReplayMain(argc, argv, Seeds(),
                        {std::string("\x00\x00\x18", 3), std::string("\x01\x05\x78", 3),
                         std::string("\x02\x00\x04", 3), std::string("\x03\x01\x00", 3),
                         "\xff\xff\xff\xff", std::string("\x80\x00\x00\x00", 4),
                         std::string("\x00\x00\x80\x00", 4), "\x02", "\x04",
                         std::string("\x00", 1)},
                        4242);
}
