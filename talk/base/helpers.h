// Random values of the transport side.
//
// Credentials and identifiers that go on the wire (P2P user names and
// passwords, transaction and session ids) come from the operating system's
// cryptographic source, so a peer can never predict them. The linear
// congruential generator below is kept for callers that want a cheap,
// seedable sequence; nothing secret may be drawn from it.
#ifndef TALK_BASE_HELPERS_H_
#define TALK_BASE_HELPERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace cricket {

// The generator: seed = seed * 214013 + 2531011; returns (seed >> 16) & 0x7FFF.
// Each step is atomic with respect to concurrent callers.
int NextRandom();
uint32_t GetRandomSeed();
void SetRandomSeed(uint32_t seed);
// Seeds the generator from the bytes mixed with the clock. Callers still
// make it at start-up; the credentials below no longer depend on it.
void InitRandom(const char* client_unique, size_t len);

// Fills the buffer from the operating system's cryptographic source.
// Aborts when the source is unavailable: there is no safe fallback.
void SecureRandomBytes(void* buffer, size_t len);

// len characters of the Base64 alphabet (empty for len <= 0).
std::string CreateRandomString(int len);
// A 32-bit identifier.
uint32_t CreateRandomId();

bool IsBase64Char(char ch);
// True when every character is a Base64 character (true when empty).
bool IsBase64String(const std::string& str);

}  // namespace cricket

#endif  // TALK_BASE_HELPERS_H_
