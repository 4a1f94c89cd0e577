/*
 * Supplies two kinds of random values. One is a seedable linear congruential generator whose seed
 * is shared under one mutex. The other is bytes from getrandom, with /dev/urandom as the fallback,
 * and the random strings and ids are built from these bytes.
 */
#include "talk/base/helpers.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "talk/base/time_utils.h"

namespace cricket {

namespace {

const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::mutex g_random_lock;
uint32_t g_seed = 1;  // a generator never seeded repeats in every run

// Reads from /dev/urandom when getrandom is not available.
bool ReadUrandom(unsigned char* out, size_t len) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (len > 0) {
    // A short read continues from where it stopped; end of file or an error other than EINTR gives
    // up.
    ssize_t n = read(fd, out, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    out += n;
    len -= static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

}  // namespace

int NextRandom() {
  std::lock_guard<std::mutex> lock(g_random_lock);
  // The arithmetic wraps modulo 2^32; from seed 1 the seed becomes 2745024 and the result is 41.
  g_seed = g_seed * 214013u + 2531011u;
  return static_cast<int>((g_seed >> 16) & 0x7FFF);
}

uint32_t GetRandomSeed() {
  std::lock_guard<std::mutex> lock(g_random_lock);
  return g_seed;
}

void SetRandomSeed(uint32_t seed) {
  std::lock_guard<std::mutex> lock(g_random_lock);
  g_seed = seed;
}

void InitRandom(const char* client_unique, size_t len) {
  uint32_t hash = 0;
  if (client_unique != nullptr) {
    for (size_t i = 0; i < len; ++i)
      hash = hash * 5 + static_cast<unsigned char>(client_unique[i]);
  }
  SetRandomSeed(hash ^ talk_base::Time());
}

void SecureRandomBytes(void* buffer, size_t len) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < len) {
    // getrandom may return fewer bytes than asked; the loop continues at the first unfilled byte.
    ssize_t n = getrandom(out + done, len - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Any other error hands the unfilled remainder to /dev/urandom.
      if (ReadUrandom(out + done, len - done)) return;
      fprintf(stderr, "helpers: no cryptographic random source\n");
      abort();
    }
    done += static_cast<size_t>(n);
  }
}

std::string CreateRandomString(int len) {
  if (len <= 0) return std::string();
  std::string bytes(static_cast<size_t>(len), '\0');
  SecureRandomBytes(&bytes[0], bytes.size());
  // 64 letters: the low six bits choose one without bias.
  for (char& ch : bytes) ch = kAlphabet[static_cast<unsigned char>(ch) & 63];
  return bytes;
}

uint32_t CreateRandomId() {
  uint32_t id;
  SecureRandomBytes(&id, sizeof(id));
  return id;
}

bool IsBase64Char(char ch) {
  // These are the same 64 characters as kAlphabet; the padding '=' is not accepted.
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
         (ch >= '0' && ch <= '9') || ch == '+' || ch == '/';
}

bool IsBase64String(const std::string& str) {
  for (char ch : str) {
    if (!IsBase64Char(ch)) return false;
  }
  return true;
}

}  // namespace cricket
