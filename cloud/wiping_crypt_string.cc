/*
 * Zeroes memory through volatile stores, which the compiler may not drop as dead writes. It also
 * gives the XMPP client a password holder that wipes its text when destroyed.
 */
#include "cloud/wiping_crypt_string.h"

#include <cstring>

void WipeBytes(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void WipeText(std::string* text) {
  if (text == nullptr) return;
  // The whole allocation: earlier, longer contents may linger past size().
  text->resize(text->capacity());
  if (!text->empty()) WipeBytes(&(*text)[0], text->size());
  text->clear();
}

void WipingCryptStringImpl::CopyTo(char* dest, bool nullterminate) const {
  memcpy(dest, text_.data(), text_.size());
  // dest must hold size()+1 bytes when nullterminate is set, since the copy is not bounded here.
  if (nullterminate) dest[text_.size()] = '\0';
}
