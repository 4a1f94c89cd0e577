// Bounded copy and format into a caller's buffer.
#ifndef TALK_BASE_STRING_UTILS_H_
#define TALK_BASE_STRING_UTILS_H_

#include <cstddef>

namespace talk_base {

// Source length meaning "up to the terminating NUL".
const size_t SIZE_UNKNOWN = static_cast<size_t>(-1);

// Copies at most buflen - 1 characters and a NUL; returns the count copied
// (0 and nothing written when buflen is 0).
size_t strcpyn(char* buffer, size_t buflen, const char* source,
               size_t srclen = SIZE_UNKNOWN);

// vsnprintf that reports what is in the buffer: the formatted length, or
// buflen - 1 when the text was cut.
size_t sprintfn(char* buffer, size_t buflen, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace talk_base

#endif  // TALK_BASE_STRING_UTILS_H_
