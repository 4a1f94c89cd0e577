// SHA-1 (FIPS 180-1), computed by OpenSSL. The desktop server's password
// travels as its SHA-1 digest; the UI computes it, so the running viewer
// only needs this for tools and tests that build such digests.
#ifndef VIEWER_SHA1_H_
#define VIEWER_SHA1_H_

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

// One running digest. Frees what OpenSSL holds for it when it goes.
struct sha1_context {
  sha1_context() : md(nullptr) {}
  ~sha1_context();
  sha1_context(const sha1_context&) = delete;
  sha1_context& operator=(const sha1_context&) = delete;

  evp_md_ctx_st* md;  // null before sha1_init and after sha1_final
};

struct sha1_result {
  uint8_t bytes[20];
};

void sha1_init(sha1_context* ctx);
void sha1_update(sha1_context* ctx, const void* data, size_t length);
// Pads, finishes and wipes the context. A context OpenSSL failed to set up
// gives a digest of zeros.
sha1_result sha1_final(sha1_context* ctx);
sha1_result sha1_digest(const void* data, size_t length);

#endif  // VIEWER_SHA1_H_
