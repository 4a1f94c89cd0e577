#include "talk/base/md5.h"

#include <cstring>

#include "talk/base/string_encode.h"

namespace talk_base {

namespace {

uint32_t LoadLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

void TransformBlock(uint32_t buf[4], const unsigned char block[64]) {
  uint32_t in[16];
  for (int i = 0; i < 16; ++i) in[i] = LoadLE32(block + 4 * i);
  MD5Transform(buf, in);
}

inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

}  // namespace

void MD5Init(MD5_CTX* ctx) {
  ctx->buf[0] = 0x67452301;
  ctx->buf[1] = 0xefcdab89;
  ctx->buf[2] = 0x98badcfe;
  ctx->buf[3] = 0x10325476;
  ctx->bits[0] = 0;
  ctx->bits[1] = 0;
}

void MD5Update(MD5_CTX* ctx, const unsigned char* data, size_t len) {
  uint32_t t = ctx->bits[0];
  uint64_t added_bits = static_cast<uint64_t>(len) << 3;
  ctx->bits[0] = t + static_cast<uint32_t>(added_bits);
  if (ctx->bits[0] < t) ctx->bits[1]++;  // carry into the high word
  ctx->bits[1] += static_cast<uint32_t>(added_bits >> 32);

  size_t used = (t >> 3) & 0x3f;
  if (used != 0) {
    size_t room = 64 - used;
    if (len < room) {
      memcpy(ctx->in + used, data, len);
      return;
    }
    memcpy(ctx->in + used, data, room);
    TransformBlock(ctx->buf, ctx->in);
    data += room;
    len -= room;
  }
  while (len >= 64) {
    TransformBlock(ctx->buf, data);
    data += 64;
    len -= 64;
  }
  if (len > 0) memcpy(ctx->in, data, len);
}

void MD5Final(unsigned char digest[16], MD5_CTX* ctx) {
  size_t used = (ctx->bits[0] >> 3) & 0x3f;
  unsigned char* p = ctx->in + used;
  *p++ = 0x80;
  size_t room = 64 - 1 - used;
  if (room < 8) {
    // No room for the length: pad this block, then a second one.
    memset(p, 0, room);
    TransformBlock(ctx->buf, ctx->in);
    memset(ctx->in, 0, 56);
  } else {
    memset(p, 0, room - 8);
  }
  StoreLE32(ctx->in + 56, ctx->bits[0]);
  StoreLE32(ctx->in + 60, ctx->bits[1]);
  TransformBlock(ctx->buf, ctx->in);
  for (int i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, ctx->buf[i]);
  memset(ctx, 0, sizeof(*ctx));
}

#define MD5_F1(x, y, z) (z ^ (x & (y ^ z)))
#define MD5_F2(x, y, z) MD5_F1(z, x, y)
#define MD5_F3(x, y, z) (x ^ y ^ z)
#define MD5_F4(x, y, z) (y ^ (x | ~z))
#define MD5_STEP(f, w, x, y, z, data, s) \
  w = Rotl(w + f(x, y, z) + (data), s) + x

void MD5Transform(uint32_t buf[4], const uint32_t in[16]) {
  uint32_t a = buf[0], b = buf[1], c = buf[2], d = buf[3];

  MD5_STEP(MD5_F1, a, b, c, d, in[0] + 0xd76aa478, 7);
  MD5_STEP(MD5_F1, d, a, b, c, in[1] + 0xe8c7b756, 12);
  MD5_STEP(MD5_F1, c, d, a, b, in[2] + 0x242070db, 17);
  MD5_STEP(MD5_F1, b, c, d, a, in[3] + 0xc1bdceee, 22);
  MD5_STEP(MD5_F1, a, b, c, d, in[4] + 0xf57c0faf, 7);
  MD5_STEP(MD5_F1, d, a, b, c, in[5] + 0x4787c62a, 12);
  MD5_STEP(MD5_F1, c, d, a, b, in[6] + 0xa8304613, 17);
  MD5_STEP(MD5_F1, b, c, d, a, in[7] + 0xfd469501, 22);
  MD5_STEP(MD5_F1, a, b, c, d, in[8] + 0x698098d8, 7);
  MD5_STEP(MD5_F1, d, a, b, c, in[9] + 0x8b44f7af, 12);
  MD5_STEP(MD5_F1, c, d, a, b, in[10] + 0xffff5bb1, 17);
  MD5_STEP(MD5_F1, b, c, d, a, in[11] + 0x895cd7be, 22);
  MD5_STEP(MD5_F1, a, b, c, d, in[12] + 0x6b901122, 7);
  MD5_STEP(MD5_F1, d, a, b, c, in[13] + 0xfd987193, 12);
  MD5_STEP(MD5_F1, c, d, a, b, in[14] + 0xa679438e, 17);
  MD5_STEP(MD5_F1, b, c, d, a, in[15] + 0x49b40821, 22);

  MD5_STEP(MD5_F2, a, b, c, d, in[1] + 0xf61e2562, 5);
  MD5_STEP(MD5_F2, d, a, b, c, in[6] + 0xc040b340, 9);
  MD5_STEP(MD5_F2, c, d, a, b, in[11] + 0x265e5a51, 14);
  MD5_STEP(MD5_F2, b, c, d, a, in[0] + 0xe9b6c7aa, 20);
  MD5_STEP(MD5_F2, a, b, c, d, in[5] + 0xd62f105d, 5);
  MD5_STEP(MD5_F2, d, a, b, c, in[10] + 0x02441453, 9);
  MD5_STEP(MD5_F2, c, d, a, b, in[15] + 0xd8a1e681, 14);
  MD5_STEP(MD5_F2, b, c, d, a, in[4] + 0xe7d3fbc8, 20);
  MD5_STEP(MD5_F2, a, b, c, d, in[9] + 0x21e1cde6, 5);
  MD5_STEP(MD5_F2, d, a, b, c, in[14] + 0xc33707d6, 9);
  MD5_STEP(MD5_F2, c, d, a, b, in[3] + 0xf4d50d87, 14);
  MD5_STEP(MD5_F2, b, c, d, a, in[8] + 0x455a14ed, 20);
  MD5_STEP(MD5_F2, a, b, c, d, in[13] + 0xa9e3e905, 5);
  MD5_STEP(MD5_F2, d, a, b, c, in[2] + 0xfcefa3f8, 9);
  MD5_STEP(MD5_F2, c, d, a, b, in[7] + 0x676f02d9, 14);
  MD5_STEP(MD5_F2, b, c, d, a, in[12] + 0x8d2a4c8a, 20);

  MD5_STEP(MD5_F3, a, b, c, d, in[5] + 0xfffa3942, 4);
  MD5_STEP(MD5_F3, d, a, b, c, in[8] + 0x8771f681, 11);
  MD5_STEP(MD5_F3, c, d, a, b, in[11] + 0x6d9d6122, 16);
  MD5_STEP(MD5_F3, b, c, d, a, in[14] + 0xfde5380c, 23);
  MD5_STEP(MD5_F3, a, b, c, d, in[1] + 0xa4beea44, 4);
  MD5_STEP(MD5_F3, d, a, b, c, in[4] + 0x4bdecfa9, 11);
  MD5_STEP(MD5_F3, c, d, a, b, in[7] + 0xf6bb4b60, 16);
  MD5_STEP(MD5_F3, b, c, d, a, in[10] + 0xbebfbc70, 23);
  MD5_STEP(MD5_F3, a, b, c, d, in[13] + 0x289b7ec6, 4);
  MD5_STEP(MD5_F3, d, a, b, c, in[0] + 0xeaa127fa, 11);
  MD5_STEP(MD5_F3, c, d, a, b, in[3] + 0xd4ef3085, 16);
  MD5_STEP(MD5_F3, b, c, d, a, in[6] + 0x04881d05, 23);
  MD5_STEP(MD5_F3, a, b, c, d, in[9] + 0xd9d4d039, 4);
  MD5_STEP(MD5_F3, d, a, b, c, in[12] + 0xe6db99e5, 11);
  MD5_STEP(MD5_F3, c, d, a, b, in[15] + 0x1fa27cf8, 16);
  MD5_STEP(MD5_F3, b, c, d, a, in[2] + 0xc4ac5665, 23);

  MD5_STEP(MD5_F4, a, b, c, d, in[0] + 0xf4292244, 6);
  MD5_STEP(MD5_F4, d, a, b, c, in[7] + 0x432aff97, 10);
  MD5_STEP(MD5_F4, c, d, a, b, in[14] + 0xab9423a7, 15);
  MD5_STEP(MD5_F4, b, c, d, a, in[5] + 0xfc93a039, 21);
  MD5_STEP(MD5_F4, a, b, c, d, in[12] + 0x655b59c3, 6);
  MD5_STEP(MD5_F4, d, a, b, c, in[3] + 0x8f0ccc92, 10);
  MD5_STEP(MD5_F4, c, d, a, b, in[10] + 0xffeff47d, 15);
  MD5_STEP(MD5_F4, b, c, d, a, in[1] + 0x85845dd1, 21);
  MD5_STEP(MD5_F4, a, b, c, d, in[8] + 0x6fa87e4f, 6);
  MD5_STEP(MD5_F4, d, a, b, c, in[15] + 0xfe2ce6e0, 10);
  MD5_STEP(MD5_F4, c, d, a, b, in[6] + 0xa3014314, 15);
  MD5_STEP(MD5_F4, b, c, d, a, in[13] + 0x4e0811a1, 21);
  MD5_STEP(MD5_F4, a, b, c, d, in[4] + 0xf7537e82, 6);
  MD5_STEP(MD5_F4, d, a, b, c, in[11] + 0xbd3af235, 10);
  MD5_STEP(MD5_F4, c, d, a, b, in[2] + 0x2ad7d2bb, 15);
  MD5_STEP(MD5_F4, b, c, d, a, in[9] + 0xeb86d391, 21);

  buf[0] += a;
  buf[1] += b;
  buf[2] += c;
  buf[3] += d;
}

std::string MD5(const std::string& input) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(input.data()),
            input.size());
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  std::string out;
  for (unsigned char b : digest) {
    out += hex_encode_nibble(b >> 4);
    out += hex_encode_nibble(b & 0xF);
  }
  return out;
}

}  // namespace talk_base
