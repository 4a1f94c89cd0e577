/*
 * Converts bytes to Base64 text and back. Encoding reads three bytes at a time and writes four
 * characters from Base64Table, padding a short final group with "=". Decoding maps characters
 * through DecodeTable and rebuilds up to three bytes per four characters.
 */
#include "talk/base/base64.h"

namespace talk_base {

const std::string Base64::Base64Table =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The alphabet's characters to 0..63, every other byte (the pad too) to -1.
const int Base64::DecodeTable[256] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 62, -1, -1, -1, 63,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, -1, -1, -1, -1, -1, -1,
    -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, -1, -1, -1, -1, -1,
    -1, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

// The result is cleared and refilled by EncodeFromArray, so an empty input gives an empty string.
std::string Base64::Encode(const std::string& data) {
  std::string result;
  EncodeFromArray(data.data(), data.size(), &result);
  return result;
}

void Base64::EncodeFromArray(const void* data, size_t len,
                             std::string* result) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  result->clear();
  // Only a capacity hint: a 1-byte input still yields 4 characters.
  result->reserve(len * 2);
  size_t i = 0;
  // For "Man" (bytes 77, 97, 110) the four indexes are 77>>2 = 19, (1<<4)|6 = 22, (1<<2)|1 = 5 and
  // 110&63 = 46. Missing bytes count as 0 and their characters become "=".
  while (i < len) {
    unsigned int b0 = bytes[i];
    unsigned int b1 = i + 1 < len ? bytes[i + 1] : 0;
    unsigned int b2 = i + 2 < len ? bytes[i + 2] : 0;
    *result += Base64Table[b0 >> 2];
    *result += Base64Table[((b0 & 0x3) << 4) | (b1 >> 4)];
    *result += i + 1 < len ? Base64Table[((b1 & 0xF) << 2) | (b2 >> 6)] : '=';
    *result += i + 2 < len ? Base64Table[b2 & 0x3F] : '=';
    i += 3;
  }
}

std::string Base64::Decode(const std::string& data) {
  std::string result;
  const size_t len = data.size();
  result.reserve(len);
  auto value = [&data, len](size_t pos) {
    // Past the end reads the terminating NUL, which is outside the alphabet.
    return pos < len ? DecodeTable[static_cast<unsigned char>(data[pos])] : -1;
  };
  // The break exits the whole loop, so any groups after a padded one are ignored. For "TQ==": a =
  // 19 and b = 16 give the byte 19*4 + 1 = 77, and then the "=" in the third place stops decoding.
  for (size_t i = 0; i < len; i += 4) {
    int a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    // Masking with 0xFF keeps only the low eight bits of each rebuilt byte.
    result += static_cast<char>((a * 4 + ((b / 16) & 3)) & 0xFF);
    if (i + 2 < len) {
      if (data[i + 2] == '=') break;
      result += static_cast<char>((b * 16 + ((c / 4) & 15)) & 0xFF);
    }
    if (i + 3 < len) {
      if (data[i + 3] == '=') break;
      result += static_cast<char>((c * 64 + d) & 0xFF);
    }
  }
  return result;
}

}  // namespace talk_base
