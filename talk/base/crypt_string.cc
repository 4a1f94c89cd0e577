/*
 * Writes the plainly held password bytes into a caller's buffer, with an optional terminating
 * zero.
 */
#include "talk/base/crypt_string.h"

#include <cstring>

namespace talk_base {

void InsecureCryptStringImpl::CopyTo(char* dest, bool nullterminate) const {
  memcpy(dest, text_.data(), text_.size());
  if (nullterminate) dest[text_.size()] = '\0';
}

}  // namespace talk_base
