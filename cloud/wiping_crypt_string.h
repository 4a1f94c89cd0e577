// A password holder for the XMPP client that overwrites its text when it
// goes, so that copies the client makes of the login's password do not stay
// behind in freed memory. WipeText does the same for a plain string.
#ifndef CLOUD_WIPING_CRYPT_STRING_H_
#define CLOUD_WIPING_CRYPT_STRING_H_

#include <cstddef>
#include <string>

#include "talk/base/crypt_string.h"

// Overwrites size bytes at data in a way the compiler keeps.
void WipeBytes(void* data, size_t size);
// Overwrites the text's bytes, then empties it.
void WipeText(std::string* text);

class WipingCryptStringImpl : public talk_base::CryptStringImpl {
 public:
  explicit WipingCryptStringImpl(const std::string& text) : text_(text) {}
  ~WipingCryptStringImpl() override { WipeText(&text_); }

  size_t GetLength() const override { return text_.size(); }
  void CopyTo(char* dest, bool nullterminate) const override;
  std::string AsText() const override { return text_; }
  talk_base::CryptStringImpl* Copy() const override {
    return new WipingCryptStringImpl(text_);
  }

 private:
  std::string text_;
};

#endif  // CLOUD_WIPING_CRYPT_STRING_H_
