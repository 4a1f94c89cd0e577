// SHA-1 (FIPS 180-1). The desktop server's password travels as its SHA-1
// digest; the UI computes it, so the running viewer only needs this for
// tools and tests that build such digests.
#ifndef VIEWER_SHA1_H_
#define VIEWER_SHA1_H_

#include <cstddef>
#include <cstdint>

struct sha1_context {
  uint32_t count[2];  // bit count, low word first
  uint32_t state[5];
  uint8_t buffer[64];
};

struct sha1_result {
  uint8_t bytes[20];
};

void sha1_init(sha1_context* ctx);
void sha1_update(sha1_context* ctx, const void* data, size_t length);
// Pads, finishes and wipes the context.
sha1_result sha1_final(sha1_context* ctx);
sha1_result sha1_digest(const void* data, size_t length);

#endif  // VIEWER_SHA1_H_
