// Stands in for libFuzzer where it is not available: replays the files
// named on the command line, then -runs=N random mutations of a few seeds.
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

std::string Unhex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    char byte[3] = {hex[i], hex[i + 1], 0};
    out += static_cast<char>(strtol(byte, nullptr, 16));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  const std::string id = "0123456789abcdef";
  std::vector<std::string> inputs = {
      // Binding response: USERNAME, MAPPED-ADDRESS.
      Unhex("01010018") + id + Unhex("000600080011223344556677"
                                     "0001000800011388c0000201"),
      // Error response 400 with a reason, and a comprehension-optional
      // attribute.
      Unhex("01110013") + id + Unhex("0009000700000190424144"
                                     "802200040000000000"),
      // Data indication with cookie, source and odd-length data.
      Unhex("0115001b") + id + Unhex("000f000472c64bc6"
                                     "0012000800011770c6336407"
                                     "00130003616263"),
      // Transport preferences with a preferred address.
      Unhex("01010010") + id + Unhex("000c000c0000000400011388c0000201"),
  };
  const size_t seeds = inputs.size();
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "-runs=", 6) == 0) {
      runs = atol(argv[i] + 6);
      continue;
    }
    std::ifstream file(argv[i], std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(file),
                        std::istreambuf_iterator<char>());
  }
  for (const std::string& input : inputs)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()),
                           input.size());
  std::mt19937 rng(12345);
  // Lengths and types that sit on the rules' edges.
  const std::string tokens[] = {Unhex("0000"), Unhex("ffff"), Unhex("0004"),
                                Unhex("0008"), Unhex("000c"), Unhex("8001"),
                                Unhex("0013"), Unhex("0009"), Unhex("00"),
                                Unhex("7fff")};
  for (long run = 0; run < runs; ++run) {
    std::string s = inputs[rng() % seeds];
    int edits = 1 + rng() % 6;
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t pos = rng() % s.size();
      switch (rng() % 5) {
        case 0: s[pos] = static_cast<char>(rng()); break;
        case 1: s.erase(pos, 1 + rng() % 8); break;
        case 2: s.insert(pos, tokens[rng() % 10]); break;
        case 3: s.replace(pos, 2, tokens[rng() % 10]); break;
        case 4: s = s.substr(0, pos); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  return 0;
}
