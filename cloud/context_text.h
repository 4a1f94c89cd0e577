// The text of one of the context record's fixed character fields: up to its
// first NUL, never past its end (the application may fill a field to the
// last byte).
#ifndef CLOUD_CONTEXT_TEXT_H_
#define CLOUD_CONTEXT_TEXT_H_

#include <string.h>

#include <cstddef>
#include <string>

template <size_t N>
inline std::string ContextText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

#endif  // CLOUD_CONTEXT_TEXT_H_
