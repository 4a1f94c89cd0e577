// MD5 digests (RFC 1321), computed by OpenSSL.
//
// The incremental functions work on the caller's context and are reentrant.
// They live in talk_base so that they never clash with OpenSSL's names.
#ifndef TALK_BASE_MD5_H_
#define TALK_BASE_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace talk_base {

// One running digest. Frees what OpenSSL holds for it when it goes.
struct MD5_CTX {
  MD5_CTX() : md(nullptr) {}
  ~MD5_CTX();
  MD5_CTX(const MD5_CTX&) = delete;
  MD5_CTX& operator=(const MD5_CTX&) = delete;

  evp_md_ctx_st* md;  // null before MD5Init and after MD5Final
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const unsigned char* data, size_t len);
// Writes the 16-byte digest and clears the context; initialise it again
// before another use. A context OpenSSL failed to set up gives zeros.
void MD5Final(unsigned char digest[16], MD5_CTX* ctx);

// The digest of the string's bytes as 32 lower-case hexadecimal digits.
std::string MD5(const std::string& input);

}  // namespace talk_base

#endif  // TALK_BASE_MD5_H_
