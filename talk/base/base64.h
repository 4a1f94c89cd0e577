// RFC 4648 Base64 with the standard alphabet and "=" padding.
#ifndef TALK_BASE_BASE64_H_
#define TALK_BASE_BASE64_H_

#include <cstddef>
#include <string>

namespace talk_base {

class Base64 {
 public:
  static std::string Encode(const std::string& data);
  static void EncodeFromArray(const void* data, size_t len,
                              std::string* result);
  // Never fails: characters outside the alphabet decode arithmetically to
  // garbage bytes, and decoding stops at a "=" in the third or fourth place
  // of a group. Callers that need validation check the text first.
  static std::string Decode(const std::string& data);

  static const std::string Base64Table;
  static const int DecodeTable[256];
};

}  // namespace talk_base

#endif  // TALK_BASE_BASE64_H_
