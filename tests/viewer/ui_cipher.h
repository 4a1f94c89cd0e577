// What the UI does with the cloud password before "internet_login": the
// AES-128 helpers the viewer's tests share.
#ifndef TESTS_VIEWER_UI_CIPHER_H_
#define TESTS_VIEWER_UI_CIPHER_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "viewer/aes128.h"

namespace test_support {

inline std::string to_hex(const uint8_t* data, size_t n, bool upper = false) {
  static const char* lower_digits = "0123456789abcdef";
  static const char* upper_digits = "0123456789ABCDEF";
  const char* digits = upper ? upper_digits : lower_digits;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

inline aes_buffer text_buffer(const std::string& text) {
  aes_buffer b;
  memset(&b, 0, sizeof(b));
  memcpy(b.data, text.data(), text.size());
  b.len = static_cast<int32_t>(text.size());
  return b;
}

// What the UI does: zero-pad the password to whole blocks and encipher it
// under the first 16 bytes of account + suffix.
inline std::string ui_encipher(const std::string& account, const std::string& password,
                        const std::string& suffix, bool upper = false) {
  std::string key_text = (account + suffix).substr(0, 16);
  aes_buffer key = text_buffer(key_text);
  aes_buffer plain = text_buffer(password);
  plain.len = static_cast<int32_t>((password.size() + 15) / 16 * 16);
  if (plain.len == 0) plain.len = 16;
  aes_buffer cipher;
  memset(&cipher, 0, sizeof(cipher));
  aes128::encrypt_ecb(key, plain, &cipher);
  return to_hex(cipher.data, cipher.len, upper);
}

}  // namespace test_support

#endif  // TESTS_VIEWER_UI_CIPHER_H_
