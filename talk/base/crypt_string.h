// Passwords as values that hide how the secret is held.
//
// The XMPP password, the proxy password and HTTP proxy credentials travel as
// CryptString values. Readers get the secret only by length, by copying it
// into a buffer they control, or as a string; never log what they get.
#ifndef TALK_BASE_CRYPT_STRING_H_
#define TALK_BASE_CRYPT_STRING_H_

#include <cstddef>
#include <string>

#include "talk/base/scoped_ptr.h"

namespace talk_base {

class CryptStringImpl {
 public:
  virtual ~CryptStringImpl() {}
  virtual size_t GetLength() const = 0;
  // Writes the bytes to dest and, when nullterminate is set, a zero byte
  // after them (dest then holds GetLength() + 1 bytes).
  virtual void CopyTo(char* dest, bool nullterminate) const = 0;
  virtual std::string AsText() const = 0;
  // A new independent object with the same text, owned by the caller.
  virtual CryptStringImpl* Copy() const = 0;
};

class EmptyCryptStringImpl : public CryptStringImpl {
 public:
  size_t GetLength() const override { return 0; }
  void CopyTo(char* dest, bool nullterminate) const override {
    if (nullterminate) *dest = '\0';
  }
  std::string AsText() const override { return std::string(); }
  CryptStringImpl* Copy() const override { return new EmptyCryptStringImpl; }
};

// Keeps the text in a plain string.
class InsecureCryptStringImpl : public CryptStringImpl {
 public:
  InsecureCryptStringImpl() {}
  explicit InsecureCryptStringImpl(const std::string& text) : text_(text) {}

  std::string& MutableText() { return text_; }
  const std::string& Text() const { return text_; }

  size_t GetLength() const override { return text_.size(); }
  void CopyTo(char* dest, bool nullterminate) const override;
  std::string AsText() const override { return text_; }
  CryptStringImpl* Copy() const override {
    return new InsecureCryptStringImpl(text_);
  }

 private:
  std::string text_;
};

class CryptString {
 public:
  CryptString() : impl_(new EmptyCryptStringImpl) {}
  // Holds a copy of impl; the caller keeps its own object.
  explicit CryptString(const CryptStringImpl& impl) : impl_(impl.Copy()) {}
  CryptString(const CryptString& other) : impl_(other.impl_->Copy()) {}
  CryptString& operator=(const CryptString& other) {
    if (this != &other) impl_.reset(other.impl_->Copy());
    return *this;
  }

  size_t GetLength() const { return impl_->GetLength(); }
  void CopyTo(char* dest, bool nullterminate) const {
    impl_->CopyTo(dest, nullterminate);
  }
  std::string AsText() const { return impl_->AsText(); }
  void Clear() { impl_.reset(new EmptyCryptStringImpl); }

 private:
  scoped_ptr<const CryptStringImpl> impl_;
};

}  // namespace talk_base

#endif  // TALK_BASE_CRYPT_STRING_H_
