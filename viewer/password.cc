/*
 * Turns the two secrets from the UI into usable form: a hexadecimal password digest into 20 bytes,
 * and a hexadecimal cloud cipher text into plaintext through AES-128 ECB. Both read hex pairs
 * backwards from the end of the text, so surplus leading characters are dropped. decrypt_password
 * wipes its key, cipher and plaintext buffers before a successful return.
 */
#include "viewer/password.h"

#include <string.h>

#include <string>

#include "platform/log.h"
#include "platform/settings.h"
#include "viewer/aes128.h"

VEXA_FILE_LOGGER("password")

namespace {

// Two hex characters per byte of the AES buffer, so longer text cannot fit.
const size_t kMaxCipherText = 2 * sizeof(aes_buffer::data);

uint8_t hex_byte(char first, char second) {
  return static_cast<uint8_t>((hex_digit_value(first) * 16) | hex_digit_value(second));
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

void wipe_secret(void* data, size_t size) { explicit_bzero(data, size); }

// Subtracting 55 maps 'A' (65) to 10, and subtracting 87 maps 'a' (97) to 10.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 55;
  if (c >= 'a' && c <= 'z') return c - 87;
  return 0;
}

bool decode_password_digest(const char* text, uint8_t out[20]) {
  if (text == nullptr) return false;
  size_t n = strlen(text);
  if (n < 40) {
    log_print(1, "password digest too short: %zu characters, 40 needed", n);
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!is_hex_digit(text[i])) {
      log_print(1, "password digest holds a character that is not hexadecimal at %zu", i);
      return false;
    }
  }
  // Pairs are taken from the end: byte 19 from the last two characters.
  const char* last = text + n;
  for (int i = 19; i >= 0; --i) {
    last -= 2;
    out[i] = hex_byte(last[0], last[1]);
  }
  return true;
}

bool decrypt_password(const char* account, const char* cipher_text, char* out,
                      size_t out_size) {
  if (out == nullptr || out_size == 0) return false;
  out[0] = '\0';
  if (account == nullptr || cipher_text == nullptr) return false;
  size_t n = strlen(cipher_text);
  if (n > kMaxCipherText) {
    log_print(1, "decrypt_password: cipher text of %zu characters is longer than %zu", n,
              kMaxCipherText);
    return false;
  }

  aes_buffer input;
  memset(&input, 0, sizeof(input));
  // Example: 5 characters give count 2, taken from characters 1-2 and 3-4.
  size_t count = n / 2;
  // With an odd length the first character is not used.
  const char* pair = cipher_text + n;
  for (size_t i = count; i > 0; --i) {
    pair -= 2;
    input.data[i - 1] = hex_byte(pair[0], pair[1]);
  }
  input.len = static_cast<int32_t>(count);

  std::string suffix = vexa::settings::cloud_key_suffix();
  if (suffix.size() != 16)
    log_print(1, "decrypt_password: the key suffix setting has %zu characters, not 16",
              suffix.size());
  aes_buffer key;
  memset(&key, 0, sizeof(key));
  // Example: account "bob" fills key bytes 0-2 and the first 13 suffix characters fill bytes 3-15;
  // a shorter suffix leaves trailing zeros, and an account of 16 or more characters uses no
  // suffix.
  size_t account_len = strnlen(account, 16);
  memcpy(key.data, account, account_len);
  for (size_t i = account_len, j = 0; i < 16 && j < suffix.size(); ++i, ++j)
    key.data[i] = static_cast<uint8_t>(suffix[j]);
  wipe_secret(&suffix[0], suffix.size());

  aes_buffer output;
  memset(&output, 0, sizeof(output));
  aes128::decrypt_ecb(key, input, &output);

  // The plaintext ends at its first zero byte or at the buffer end, then is cut to out_size - 1.
  size_t plain_len = strnlen(reinterpret_cast<const char*>(output.data), sizeof(output.data));
  if (plain_len >= out_size) plain_len = out_size - 1;
  memcpy(out, output.data, plain_len);
  out[plain_len] = '\0';

  wipe_secret(&key, sizeof(key));
  wipe_secret(&input, sizeof(input));
  wipe_secret(&output, sizeof(output));
  return true;
}
