#include "viewer/aes128.h"

#include <string.h>

#include <cstring>

namespace {

const uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

struct inverse_sbox {
  uint8_t v[256];
  inverse_sbox() {
    for (int i = 0; i < 256; ++i) v[kSbox[i]] = static_cast<uint8_t>(i);
  }
};

const inverse_sbox& inv_sbox() {
  static const inverse_sbox table;
  return table;
}

uint8_t xtime(uint8_t b) { return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1b : 0)); }

uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// The state is the block's bytes in order, filled column by column:
// s[4 * c + r] is row r of column c.
void add_round_key(uint8_t s[16], const uint8_t* rk) {
  for (int i = 0; i < 16; ++i) s[i] ^= rk[i];
}

void sub_bytes(uint8_t s[16], const uint8_t* box) {
  for (int i = 0; i < 16; ++i) s[i] = box[s[i]];
}

// Row r moves r places left (encrypting) or right (decrypting).
void shift_rows(uint8_t s[16], bool inverse) {
  uint8_t t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
      t[4 * c + r] = s[4 * from + r];
    }
  memcpy(s, t, 16);
}

void mix_columns(uint8_t s[16], bool inverse) {
  static const uint8_t kForward[4] = {2, 3, 1, 1};
  static const uint8_t kInverse[4] = {14, 11, 13, 9};
  const uint8_t* m = inverse ? kInverse : kForward;
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = s + 4 * c;
    uint8_t t[4];
    for (int r = 0; r < 4; ++r)
      t[r] = gmul(col[0], m[(4 - r) % 4]) ^ gmul(col[1], m[(5 - r) % 4]) ^
             gmul(col[2], m[(6 - r) % 4]) ^ gmul(col[3], m[(7 - r) % 4]);
    memcpy(col, t, 4);
  }
}

int clamp_len(int32_t len) {
  if (len < 0) return 0;
  if (len > 128) return 128;
  return len;
}

template <typename BlockFn>
void run_ecb(const aes_buffer& key, const aes_buffer& input, aes_buffer* output, BlockFn fn,
             bool count_as_text) {
  // The key is read as text: a zero byte ends it.
  uint8_t cipher_key[16] = {0};
  for (int i = 0; i < 16 && key.data[i] != 0; ++i) cipher_key[i] = key.data[i];
  uint8_t round_keys[aes128::kRoundKeys];
  aes128::expand_key(cipher_key, round_keys);
  int in_len = clamp_len(input.len);
  int out_len = clamp_len(output->len);
  for (int offset = 0; offset < in_len; offset += 16) {
    uint8_t block[16];
    fn(input.data + offset, round_keys, block);
    memcpy(output->data + offset, block, 16);
    if (!count_as_text || block[15] != 0) {
      out_len += 16;
    } else {
      out_len += static_cast<int>(strnlen(reinterpret_cast<const char*>(block), 16));
    }
    explicit_bzero(block, sizeof(block));
  }
  output->len = out_len > 128 ? 128 : out_len;
  explicit_bzero(cipher_key, sizeof(cipher_key));
  explicit_bzero(round_keys, sizeof(round_keys));
}

}  // namespace

void aes128::expand_key(const uint8_t key[kBlock], uint8_t round_keys[kRoundKeys]) {
  memcpy(round_keys, key, 16);
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint8_t t[4];
    memcpy(t, round_keys + 4 * (i - 1), 4);
    if (i % 4 == 0) {
      uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(kSbox[t[1]] ^ rcon);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[first];
      rcon = xtime(rcon);
    }
    for (int j = 0; j < 4; ++j) round_keys[4 * i + j] = round_keys[4 * (i - 4) + j] ^ t[j];
  }
}

void aes128::encrypt_block(const uint8_t in[kBlock], const uint8_t round_keys[kRoundKeys],
                           uint8_t out[kBlock]) {
  uint8_t s[16];
  memcpy(s, in, 16);
  add_round_key(s, round_keys);
  for (int round = 1; round <= 10; ++round) {
    sub_bytes(s, kSbox);
    shift_rows(s, false);
    if (round != 10) mix_columns(s, false);
    add_round_key(s, round_keys + 16 * round);
  }
  memcpy(out, s, 16);
  explicit_bzero(s, sizeof(s));
}

void aes128::decrypt_block(const uint8_t in[kBlock], const uint8_t round_keys[kRoundKeys],
                           uint8_t out[kBlock]) {
  uint8_t s[16];
  memcpy(s, in, 16);
  add_round_key(s, round_keys + 160);
  for (int round = 9; round >= 0; --round) {
    shift_rows(s, true);
    sub_bytes(s, inv_sbox().v);
    add_round_key(s, round_keys + 16 * round);
    if (round != 0) mix_columns(s, true);
  }
  memcpy(out, s, 16);
  explicit_bzero(s, sizeof(s));
}

void aes128::decrypt_ecb(const aes_buffer& key, const aes_buffer& input, aes_buffer* output) {
  run_ecb(key, input, output, &aes128::decrypt_block, true);
}

void aes128::encrypt_ecb(const aes_buffer& key, const aes_buffer& input, aes_buffer* output) {
  run_ecb(key, input, output, &aes128::encrypt_block, false);
}
