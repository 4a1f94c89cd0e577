/*
 * Computes MD5 through an OpenSSL digest context held in MD5_CTX, either step by step or for a
 * whole string at once.
 */
#include "talk/base/md5.h"

#include <openssl/evp.h>

#include <cstring>

#include "talk/base/string_encode.h"

namespace talk_base {

MD5_CTX::~MD5_CTX() { EVP_MD_CTX_free(md); }

void MD5Init(MD5_CTX* ctx) {
  if (ctx->md == nullptr) ctx->md = EVP_MD_CTX_new();
  // When setup fails, the context is freed and left null, so later updates are skipped and
  // MD5Final gives zeros.
  if (ctx->md != nullptr && EVP_DigestInit_ex(ctx->md, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx->md);
    ctx->md = nullptr;
  }
}

void MD5Update(MD5_CTX* ctx, const unsigned char* data, size_t len) {
  if (ctx->md != nullptr) EVP_DigestUpdate(ctx->md, data, len);
}

void MD5Final(unsigned char digest[16], MD5_CTX* ctx) {
  memset(digest, 0, 16);
  if (ctx->md != nullptr) EVP_DigestFinal_ex(ctx->md, digest, nullptr);
  EVP_MD_CTX_free(ctx->md);  // also wipes the state
  ctx->md = nullptr;
}

std::string MD5(const std::string& input) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(input.data()),
            input.size());
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  std::string out;
  // Each byte becomes two digits, high nibble first, so the 16 bytes give 32.
  for (unsigned char b : digest) {
    out += hex_encode_nibble(b >> 4);
    out += hex_encode_nibble(b & 0xF);
  }
  return out;
}

}  // namespace talk_base
