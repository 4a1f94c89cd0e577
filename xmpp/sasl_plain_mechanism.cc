/*
 * Builds the PLAIN auth element from the account node and password, staged in a scratch buffer
 * that is wiped after use.
 */
#include "xmpp/sasl_plain_mechanism.h"

#include <cstring>

#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace buzz {

namespace {

// Zeroes the bytes in a way the compiler may not drop.
void Wipe(char* bytes, size_t len) {
  volatile char* p = bytes;
  while (len--) *p++ = 0;
}

}  // namespace

XmlElement* SaslPlainMechanism::CreateAuthElement() {
  XmlElement* auth = new XmlElement(QN_SASL_AUTH, true);
  auth->AddAttr(QN_MECHANISM, "PLAIN");

  const std::string& node = user_jid_.Node();
  // Two NUL separators are added: a 5-byte node and an 8-byte password need 15 bytes, which fits
  // the first 32-byte buffer.
  size_t len = node.size() + password_.GetLength() + 2;
  size_t capacity = 32;
  char* buffer = new char[capacity];
  // The buffer doubles until it holds len; each replaced buffer is wiped before it is released.
  while (capacity < len) {
    char* bigger = new char[capacity * 2];
    Wipe(buffer, capacity);
    delete[] buffer;
    buffer = bigger;
    capacity *= 2;
  }
  buffer[0] = '\0';
  memcpy(buffer + 1, node.data(), node.size());
  buffer[node.size() + 1] = '\0';
  password_.CopyTo(buffer + node.size() + 2, false);
  // Only len bytes are encoded; the rest of the capacity is wiped but never sent.
  auth->AddText(Base64FromBytes(buffer, len));
  Wipe(buffer, capacity);
  delete[] buffer;
  return auth;
}

}  // namespace buzz
