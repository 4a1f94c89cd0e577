// The two secrets the UI hands over: the desktop server's password as a
// SHA-1 digest in hexadecimal, and the cloud password enciphered with
// AES-128-ECB under a key made from the account and a shared suffix.
#ifndef VIEWER_PASSWORD_H_
#define VIEWER_PASSWORD_H_

#include <cstddef>
#include <cstdint>

// '0'..'9' give 0..9, 'A'.. an upper-case letter its code - 55, a lower-case
// letter its code - 87, anything else 0. Letters past F give values above 15.
int hex_digit_value(char c);

// Decodes the last 40 characters of text into the 20 digest bytes. False,
// with out untouched, when the text holds fewer than 40 characters or any
// character that is not a hexadecimal digit.
bool decode_password_digest(const char* text, uint8_t out[20]);

// Deciphers the UI's hexadecimal cipher text of the cloud password into out
// (always zero-terminated, at most out_size - 1 characters). False, with out
// empty, when an argument is missing or the cipher text is longer than the
// 256 characters (eight blocks) it can hold. Intermediate copies are wiped.
bool decrypt_password(const char* account, const char* cipher_text, char* out,
                      size_t out_size);

// Overwrites a secret in a way the compiler keeps.
void wipe_secret(void* data, size_t size);

#endif  // VIEWER_PASSWORD_H_
