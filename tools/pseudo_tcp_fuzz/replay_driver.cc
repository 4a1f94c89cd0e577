// Stands in for libFuzzer where it is not available: replays the files
// named on the command line, then -runs=N mutations of built-in inputs
// (records of segments, clock steps and calls; see pseudo_tcp_fuzz.cc).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Put32(std::string* s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s->push_back(static_cast<char>(v >> shift));
}

std::string Record(uint8_t op, const std::string& payload) {
  std::string r(1, static_cast<char>(op));
  r.push_back(static_cast<char>(payload.size() >> 8));
  r.push_back(static_cast<char>(payload.size()));
  return r + payload;
}

std::string Seg(uint32_t seq, uint32_t ack, uint8_t flags, uint16_t wnd,
                const std::string& data) {
  std::string s;
  Put32(&s, 0x0badcafe);
  Put32(&s, seq);
  Put32(&s, ack);
  s.push_back(0);
  s.push_back(static_cast<char>(flags));
  s.push_back(static_cast<char>(wnd >> 8));
  s.push_back(static_cast<char>(wnd));
  Put32(&s, 0x12345678);
  Put32(&s, 0);
  return s + data;
}

std::string Clock(uint32_t ms) {
  std::string s;
  Put32(&s, ms);
  return Record(2, s);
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
  long runs = 10000;
  std::vector<std::string> seeds = Seeds();
  std::vector<std::string> inputs = seeds;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "-runs=", 6) == 0) {
      runs = atol(argv[i] + 6);
      continue;
    }
    std::ifstream file(argv[i], std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  for (const std::string& input : inputs)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());

  std::mt19937 rng(4242);
  for (long run = 0; run < runs; ++run) {
    std::string s = seeds[rng() % seeds.size()];
    int edits = 1 + rng() % 12;
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t at = rng() % s.size();
      switch (rng() % 6) {
        case 0: s[at] = static_cast<char>(rng()); break;                  // any byte
        case 1: s[at] ^= static_cast<char>(1u << (rng() % 8)); break;     // one bit
        case 2: s.erase(at, 1 + rng() % 16); break;
        case 3: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 40)); break;
        case 4: s.insert(at, std::string(1 + rng() % 4, static_cast<char>(0xff))); break;
        case 5: s.resize(at); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  return 0;
}
