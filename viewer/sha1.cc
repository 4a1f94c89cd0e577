/*
 * Wraps an OpenSSL EVP context for SHA-1: init creates or reuses it, update feeds it, and final
 * reads 20 bytes and frees it, so each digest needs a fresh init.
 */
#include "viewer/sha1.h"

#include <openssl/evp.h>
#include <string.h>

sha1_context::~sha1_context() { EVP_MD_CTX_free(md); }

void sha1_init(sha1_context* ctx) {
  if (ctx->md == nullptr) ctx->md = EVP_MD_CTX_new();
  // A failed setup drops the context, so updates are skipped and the digest comes out as zeros.
  if (ctx->md != nullptr && EVP_DigestInit_ex(ctx->md, EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx->md);
    ctx->md = nullptr;
  }
}

void sha1_update(sha1_context* ctx, const void* data, size_t length) {
  if (ctx->md != nullptr) EVP_DigestUpdate(ctx->md, data, length);
}

sha1_result sha1_final(sha1_context* ctx) {
  sha1_result out;
  memset(out.bytes, 0, sizeof(out.bytes));
  if (ctx->md != nullptr) EVP_DigestFinal_ex(ctx->md, out.bytes, nullptr);
  EVP_MD_CTX_free(ctx->md);  // also wipes the state
  ctx->md = nullptr;
  return out;
}

sha1_result sha1_digest(const void* data, size_t length) {
  sha1_context ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, data, length);
  return sha1_final(&ctx);
}
