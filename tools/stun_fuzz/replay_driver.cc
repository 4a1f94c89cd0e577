// The replay stand-in for libFuzzer (see tools/fuzz_replay) with seeds of
// STUN messages and tokens on the length and type rules' edges.
#include <stdlib.h>

#include <string>
#include <vector>

#include "tools/fuzz_replay/fuzz_replay.h"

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
  const std::string id = "0123456789abcdef";
  const std::vector<std::string> seeds = {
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
  // Lengths and types that sit on the rules' edges.
  const std::vector<std::string> tokens = {
      Unhex("0000"), Unhex("ffff"), Unhex("0004"), Unhex("0008"), Unhex("000c"),
      Unhex("8001"), Unhex("0013"), Unhex("0009"), Unhex("00"),   Unhex("7fff")};
  return FuzzReplayMain(argc, argv, seeds, tokens, 12345);
}
