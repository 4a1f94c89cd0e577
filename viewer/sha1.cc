#include "viewer/sha1.h"

#include <string.h>

namespace {

uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void transform(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
           (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  explicit_bzero(w, sizeof(w));
}

}  // namespace

void sha1_init(sha1_context* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xC3D2E1F0;
  memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void sha1_update(sha1_context* ctx, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t used = (ctx->count[0] >> 3) & 63;
  uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + uint64_t(length) * 8;
  ctx->count[0] = static_cast<uint32_t>(bits);
  ctx->count[1] = static_cast<uint32_t>(bits >> 32);
  while (length > 0) {
    size_t take = 64 - used;
    if (take > length) take = length;
    memcpy(ctx->buffer + used, p, take);
    used += take;
    p += take;
    length -= take;
    if (used == 64) {
      transform(ctx->state, ctx->buffer);
      used = 0;
    }
  }
}

sha1_result sha1_final(sha1_context* ctx) {
  uint8_t length_be[8];
  for (int i = 0; i < 4; ++i) {
    length_be[i] = static_cast<uint8_t>(ctx->count[1] >> (24 - 8 * i));
    length_be[4 + i] = static_cast<uint8_t>(ctx->count[0] >> (24 - 8 * i));
  }
  static const uint8_t kPad[64] = {0x80};
  size_t used = (ctx->count[0] >> 3) & 63;
  size_t pad = used < 56 ? 56 - used : 120 - used;
  sha1_update(ctx, kPad, pad);
  sha1_update(ctx, length_be, 8);
  sha1_result out;
  for (int i = 0; i < 20; ++i)
    out.bytes[i] = static_cast<uint8_t>(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
  explicit_bzero(ctx, sizeof(*ctx));
  return out;
}

sha1_result sha1_digest(const void* data, size_t length) {
  sha1_context ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, data, length);
  return sha1_final(&ctx);
}
