// MD5 digests (RFC 1321).
//
// The incremental functions work on the caller's context and are reentrant.
// They live in talk_base so that they never clash with OpenSSL's names.
#ifndef TALK_BASE_MD5_H_
#define TALK_BASE_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace talk_base {

struct MD5_CTX {
  uint32_t buf[4];    // state A, B, C, D
  uint32_t bits[2];   // message length in bits, low word first
  unsigned char in[64];  // the partial block
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const unsigned char* data, size_t len);
// Writes the 16-byte digest and clears the context; initialise it again
// before another use.
void MD5Final(unsigned char digest[16], MD5_CTX* ctx);
void MD5Transform(uint32_t buf[4], const uint32_t in[16]);

// The digest of the string's bytes as 32 lower-case hexadecimal digits.
std::string MD5(const std::string& input);

}  // namespace talk_base

#endif  // TALK_BASE_MD5_H_
