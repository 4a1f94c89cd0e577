// Stands in for libFuzzer's main where it is not available: replays the
// seeds and the files named on the command line, then -runs=N random
// mutations of the seeds (bytes changed, cut out or cut off, tokens of the
// format inserted). A fuzz target's replay_driver.cc calls it from main.
#ifndef TOOLS_FUZZ_REPLAY_FUZZ_REPLAY_H_
#define TOOLS_FUZZ_REPLAY_FUZZ_REPLAY_H_

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

inline int FuzzReplayMain(int argc, char** argv,
                          const std::vector<std::string>& seeds,
                          const std::vector<std::string>& tokens,
                          unsigned rng_seed) {
  long runs = 10000;
  std::vector<std::string> inputs = seeds;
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
  std::mt19937 rng(rng_seed);
  for (long run = 0; run < runs; ++run) {
    std::string s = seeds[rng() % seeds.size()];
    int edits = 1 + rng() % 8;
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t pos = rng() % s.size();
      switch (rng() % 4) {
        case 0: s[pos] = static_cast<char>(rng()); break;
        case 1: s.erase(pos, 1 + rng() % 8); break;
        case 2: s.insert(pos, tokens[rng() % tokens.size()]); break;
        case 3: s = s.substr(0, pos); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  return 0;
}

#endif  // TOOLS_FUZZ_REPLAY_FUZZ_REPLAY_H_
