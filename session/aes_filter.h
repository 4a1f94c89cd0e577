// The process-wide audio filter: three switches that the cloud module's C
// interface stores and reads, and a cipher that does nothing in this system.
//
// Encrypt and Decrypt return 0 and write nothing, neither the output nor its
// length; callers rely on that. The filter has no output buffer of its own
// (output_buffer() is null), so a caller that would send the filter's output
// sends its own bytes instead. The switches are read and written from any
// thread.
#ifndef SESSION_AES_FILTER_H_
#define SESSION_AES_FILTER_H_

#include <atomic>
#include <string>

class Aes_filter {
 public:
  // The default key is a setting (AES_DEFAULT_KEY). The key text handed to
  // the cipher is padded with zeros to kKeyLength bytes, the key length every
  // caller passes.
  static constexpr int kKeyLength = 32;
  static std::string ZEL_AES_DEFAULT_KEY();

  int Encrypt(const void* in, int length, const char* key, int key_length,
              void* out, int* out_length);
  int Decrypt(const void* in, int length, const char* key, int key_length,
              void* out, int* out_length);
  // The call client hands over its own JID at stream open; nothing is kept.
  void SetKey(const char* text, int length);

  // The same calls with the default key.
  int EncryptWithDefaultKey(const void* in, int length, void* out,
                            int* out_length);
  int DecryptWithDefaultKey(const void* in, int length, void* out,
                            int* out_length);

  // Null: nothing in this system gives the filter an output buffer.
  void* output_buffer() const { return nullptr; }

  std::atomic<bool> encrypt_control{false};
  std::atomic<bool> option{false};
  std::atomic<bool> audio_encrypted{false};
};

extern Aes_filter aes_filter;

#endif  // SESSION_AES_FILTER_H_
