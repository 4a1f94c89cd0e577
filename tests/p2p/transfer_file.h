// Files of the transfer tests: seeded random contents written, and a file
// read back whole.
#ifndef TESTS_P2P_TRANSFER_FILE_H_
#define TESTS_P2P_TRANSFER_FILE_H_

#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace p2p_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// size bytes drawn from the seed, written to path and returned.
inline std::string WriteSeeded(const std::string& path, size_t size,
                               unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  std::ofstream(path, std::ios::binary) << data;
  return data;
}

}  // namespace p2p_test

#endif  // TESTS_P2P_TRANSFER_FILE_H_
