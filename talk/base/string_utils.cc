/*
 * Bounded copy and formatting that leave a NUL-terminated buffer and report the characters
 * actually stored.
 */
#include "talk/base/string_utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace talk_base {

size_t strcpyn(char* buffer, size_t buflen, const char* source,
               size_t srclen) {
  if (buflen == 0) return 0;
  // strnlen never reads past buflen - 1 bytes, so an unterminated longer source is simply cut.
  if (srclen == SIZE_UNKNOWN) srclen = strnlen(source, buflen - 1);
  if (srclen >= buflen) srclen = buflen - 1;
  memcpy(buffer, source, srclen);
  buffer[srclen] = '\0';
  return srclen;
}

size_t sprintfn(char* buffer, size_t buflen, const char* format, ...) {
  if (buflen == 0) return 0;
  va_list args;
  va_start(args, format);
  int len = vsnprintf(buffer, buflen, format, args);
  va_end(args);
  // A negative result or one of buflen or more means cut output. E.g. buflen 8 for 12 characters
  // returns 7.
  if (len < 0 || static_cast<size_t>(len) >= buflen) {
    buffer[buflen - 1] = '\0';
    return buflen - 1;
  }
  return static_cast<size_t>(len);
}

}  // namespace talk_base
