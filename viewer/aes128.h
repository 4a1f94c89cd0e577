// AES-128 (FIPS-197) and its whole-buffer ECB form, used to recover the cloud
// password that the UI hands over enciphered. OpenSSL does the ciphering.
#ifndef VIEWER_AES128_H_
#define VIEWER_AES128_H_

#include <cstdint>

// A cipher input or output: up to eight blocks and the count of valid bytes.
struct aes_buffer {
  uint8_t data[128];
  int32_t len;
};

class aes128 {
 public:
  static const int kBlock = 16;
  static const int kRoundKeys = 176;  // 11 round keys

  static void expand_key(const uint8_t key[kBlock], uint8_t round_keys[kRoundKeys]);
  static void encrypt_block(const uint8_t in[kBlock], const uint8_t round_keys[kRoundKeys],
                            uint8_t out[kBlock]);
  static void decrypt_block(const uint8_t in[kBlock], const uint8_t round_keys[kRoundKeys],
                            uint8_t out[kBlock]);

  // ECB over the ceil(input.len / 16) blocks of input (a partial last block
  // is completed by the zero bytes that follow it). The key is the key data
  // read as text: bytes after its first zero byte count as zero. output must
  // start with len 0; each block adds its length to it. A len outside 0..128
  // is treated as 128 / 0 so nothing outside the buffers is touched.
  static void decrypt_ecb(const aes_buffer& key, const aes_buffer& input, aes_buffer* output);
  static void encrypt_ecb(const aes_buffer& key, const aes_buffer& input, aes_buffer* output);
};

#endif  // VIEWER_AES128_H_
