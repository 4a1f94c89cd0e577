/*
 * Defines the global filter and builds the default key from settings. The cipher calls do nothing,
 * and the default-key calls only supply that key.
 */
#include "session/aes_filter.h"

#include "platform/settings.h"

Aes_filter aes_filter;

std::string Aes_filter::ZEL_AES_DEFAULT_KEY() {
  std::string key = vexa::settings::aes_default_key();
  // Pads with zeros or cuts to 32 bytes: a 20-byte setting gets 12 zero bytes, and a 40-byte one
  // loses its last 8.
  key.resize(kKeyLength, '\0');
  return key;
}

int Aes_filter::Encrypt(const void* in, int length, const char* key,
                        int key_length, void* out, int* out_length) {
  return 0;
}

int Aes_filter::Decrypt(const void* in, int length, const char* key,
                        int key_length, void* out, int* out_length) {
  return 0;
}

void Aes_filter::SetKey(const char* text, int length) {}

int Aes_filter::EncryptWithDefaultKey(const void* in, int length, void* out,
                                      int* out_length) {
  std::string key = ZEL_AES_DEFAULT_KEY();
  return Encrypt(in, length, key.data(), kKeyLength, out, out_length);
}

int Aes_filter::DecryptWithDefaultKey(const void* in, int length, void* out,
                                      int* out_length) {
  std::string key = ZEL_AES_DEFAULT_KEY();
  return Decrypt(in, length, key.data(), kKeyLength, out, out_length);
}
