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

int main(int argc, char** argv) {
  long runs = 10000;
  std::vector<std::string> inputs = {
      "\x10HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "\x03HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n",
      "\x40HTTP/1.0 100 Continue\r\n\r\nHTTP/1.0 302 Found\r\nLocation: "
      "http://h/\r\n\r\n",
  };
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
  const char kTokens[][24] = {"\r\n", "\n", ":", " ", "0", "ffffffff",
                              "chunked", "Content-Length: ", "-1", "\0"};
  for (long run = 0; run < runs; ++run) {
    std::string s = inputs[rng() % 3];
    int edits = 1 + rng() % 8;
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t pos = rng() % s.size();
      switch (rng() % 4) {
        case 0: s[pos] = static_cast<char>(rng()); break;
        case 1: s.erase(pos, 1 + rng() % 8); break;
        case 2: s.insert(pos, kTokens[rng() % 10]); break;
        case 3: s = s.substr(0, pos); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  return 0;
}
