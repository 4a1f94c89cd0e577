#include "viewer/aes128.h"

// The key schedule comes from OpenSSL's AES key set-up, which 3.0 marks as
// deprecated in favour of EVP; EVP does not hand out round keys.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>

#include <cstring>

namespace {

// AES-128 in ECB over `bytes` (whole blocks) of in into out, without padding.
// On a failure of OpenSSL the output is zeros and the result false.
bool run_cipher(const uint8_t key[aes128::kBlock], const uint8_t* in, int bytes, uint8_t* out,
                bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0, last = 0;
  bool ok = ctx != nullptr &&
            EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out, &written, in, bytes) == 1 &&
            EVP_CipherFinal_ex(ctx, out + written, &last) == 1 && written + last == bytes;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) memset(out, 0, static_cast<size_t>(bytes));
  return ok;
}

int clamp_len(int32_t len) {
  if (len < 0) return 0;
  if (len > 128) return 128;
  return len;
}

void run_ecb(const aes_buffer& key, const aes_buffer& input, aes_buffer* output, bool encrypt) {
  // The key is read as text: a zero byte ends it.
  uint8_t cipher_key[aes128::kBlock] = {0};
  for (int i = 0; i < aes128::kBlock && key.data[i] != 0; ++i) cipher_key[i] = key.data[i];
  int blocks = (clamp_len(input.len) + aes128::kBlock - 1) / aes128::kBlock;
  int out_len = clamp_len(output->len);
  uint8_t result[sizeof(aes_buffer::data)];
  if (run_cipher(cipher_key, input.data, blocks * aes128::kBlock, result, encrypt)) {
    memcpy(output->data, result, static_cast<size_t>(blocks) * aes128::kBlock);
    for (int b = 0; b < blocks; ++b) {
      const uint8_t* block = result + b * aes128::kBlock;
      if (encrypt || block[aes128::kBlock - 1] != 0) {
        out_len += aes128::kBlock;
      } else {
        out_len += static_cast<int>(strnlen(reinterpret_cast<const char*>(block), aes128::kBlock));
      }
    }
  }
  output->len = out_len > 128 ? 128 : out_len;
  OPENSSL_cleanse(cipher_key, sizeof(cipher_key));
  OPENSSL_cleanse(result, sizeof(result));
}

}  // namespace

void aes128::expand_key(const uint8_t key[kBlock], uint8_t round_keys[kRoundKeys]) {
  AES_KEY schedule;
  AES_set_encrypt_key(key, 128, &schedule);
  // The words hold the round keys' bytes either in order (the x86 code) or
  // as big-endian numbers (the portable C code); round key 0 is the key.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(schedule.rd_key);
  bool in_order = memcmp(raw, key, kBlock) == 0;
  for (int w = 0; w < kRoundKeys / 4; ++w) {
    for (int b = 0; b < 4; ++b) {
      round_keys[4 * w + b] = in_order ? raw[4 * w + b]
                                       : static_cast<uint8_t>(schedule.rd_key[w] >> (24 - 8 * b));
    }
  }
  OPENSSL_cleanse(&schedule, sizeof(schedule));
}

// Round key 0 is the cipher key itself, so the block functions hand that to
// OpenSSL and let it expand the key its own way.
void aes128::encrypt_block(const uint8_t in[kBlock], const uint8_t round_keys[kRoundKeys],
                           uint8_t out[kBlock]) {
  run_cipher(round_keys, in, kBlock, out, true);
}

void aes128::decrypt_block(const uint8_t in[kBlock], const uint8_t round_keys[kRoundKeys],
                           uint8_t out[kBlock]) {
  run_cipher(round_keys, in, kBlock, out, false);
}

void aes128::decrypt_ecb(const aes_buffer& key, const aes_buffer& input, aes_buffer* output) {
  run_ecb(key, input, output, false);
}

void aes128::encrypt_ecb(const aes_buffer& key, const aes_buffer& input, aes_buffer* output) {
  run_ecb(key, input, output, true);
}
