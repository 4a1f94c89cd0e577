// The STUN codec: messages in their RFC 3489 form (no magic cookie, a
// 16-byte transaction id, attributes without padding) and the message types
// and attributes of the relay extension.
//
// A message is built (SetType, SetTransactionID, AddAttribute for each
// complete attribute) and written, or made empty and filled by Read from a
// datagram a peer sent. Read trusts nothing: every length is checked against
// the message before anything is read, attributes of an unknown type at or
// above 0x8000 (comprehension-optional) are skipped, and any other unknown
// type or a length outside its type's rule makes the message unreadable.
// Wrong use by the program itself (a transaction id that is not 16 bytes, a
// typed lookup with a type of another class, an index out of range) stops
// the program; received data cannot cause it.
//
// No state beyond the message object; it is used on whatever thread owns
// it.
#ifndef P2P_STUN_H_
#define P2P_STUN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "talk/base/byte_buffer.h"

namespace cricket {

enum StunMessageType {
  STUN_BINDING_REQUEST = 0x0001,
  STUN_BINDING_RESPONSE = 0x0101,
  STUN_BINDING_ERROR_RESPONSE = 0x0111,
  STUN_SHARED_SECRET_REQUEST = 0x0002,
  STUN_SHARED_SECRET_RESPONSE = 0x0102,
  STUN_SHARED_SECRET_ERROR_RESPONSE = 0x0112,
  STUN_ALLOCATE_REQUEST = 0x0003,
  STUN_ALLOCATE_RESPONSE = 0x0103,
  STUN_ALLOCATE_ERROR_RESPONSE = 0x0113,
  STUN_SEND_REQUEST = 0x0004,
  STUN_SEND_RESPONSE = 0x0104,
  STUN_SEND_ERROR_RESPONSE = 0x0114,
  STUN_DATA_INDICATION = 0x0115,
};

enum StunAttributeType {
  STUN_ATTR_MAPPED_ADDRESS = 0x0001,
  STUN_ATTR_RESPONSE_ADDRESS = 0x0002,
  STUN_ATTR_CHANGE_REQUEST = 0x0003,
  STUN_ATTR_SOURCE_ADDRESS = 0x0004,
  STUN_ATTR_CHANGED_ADDRESS = 0x0005,
  STUN_ATTR_USERNAME = 0x0006,
  STUN_ATTR_PASSWORD = 0x0007,
  STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
  STUN_ATTR_ERROR_CODE = 0x0009,
  STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A,
  STUN_ATTR_REFLECTED_FROM = 0x000B,
  STUN_ATTR_TRANSPORT_PREFERENCES = 0x000C,
  // 0x000D (32-bit), 0x000E (address) and 0x0010 (32-bit) are known to the
  // reader only; nothing reads or writes their values.
  STUN_ATTR_MAGIC_COOKIE = 0x000F,
  STUN_ATTR_DESTINATION_ADDRESS = 0x0011,
  STUN_ATTR_SOURCE_ADDRESS2 = 0x0012,
  STUN_ATTR_DATA = 0x0013,
  STUN_ATTR_OPTIONS = 0x8001,
};

enum StunErrorCodes {
  STUN_ERROR_BAD_REQUEST = 400,
  STUN_ERROR_UNAUTHORIZED = 401,
  STUN_ERROR_UNKNOWN_ATTRIBUTE = 420,
  STUN_ERROR_STALE_CREDENTIALS = 430,
  STUN_ERROR_INTEGRITY_CHECK_FAILURE = 431,
  STUN_ERROR_MISSING_USERNAME = 432,
  STUN_ERROR_USE_TLS = 433,
  STUN_ERROR_SERVER_ERROR = 500,
  STUN_ERROR_GLOBAL_FAILURE = 600,
};

extern const std::string STUN_ERROR_REASON_BAD_REQUEST;
extern const std::string STUN_ERROR_REASON_UNAUTHORIZED;
extern const std::string STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE;
extern const std::string STUN_ERROR_REASON_STALE_CREDENTIALS;
extern const std::string STUN_ERROR_REASON_INTEGRITY_CHECK_FAILURE;
extern const std::string STUN_ERROR_REASON_MISSING_USERNAME;
extern const std::string STUN_ERROR_REASON_USE_TLS;
extern const std::string STUN_ERROR_REASON_SERVER_ERROR;
extern const std::string STUN_ERROR_REASON_GLOBAL_FAILURE;

// Family byte of an IPv4 address attribute.
const uint8_t STUN_ADDRESS_IPV4 = 1;

// The size of the message header.
const size_t kStunHeaderSize = 20;
const size_t kStunTransactionIdLength = 16;

// The answer types that match a request type: 0x0102, 0x0103 and 0x0104 for
// 0x0002 to 0x0004, 0x0101 for everything else; likewise 0x0112 to 0x0114,
// else 0x0111.
int GetStunResponseType(int request_type);
int GetStunErrorResponseType(int request_type);

class StunAddressAttribute;
class StunUInt32Attribute;
class StunByteStringAttribute;
class StunErrorCodeAttribute;
class StunUInt16ListAttribute;
class StunTransportPrefsAttribute;

// One attribute: its type, its value length, and the value, which each
// class reads and writes (the message reads and writes type and length).
class StunAttribute {
 public:
  virtual ~StunAttribute() {}
  StunAttribute(const StunAttribute&) = delete;
  StunAttribute& operator=(const StunAttribute&) = delete;

  uint16_t type() const { return type_; }
  uint16_t length() const { return length_; }

  // The value part only; false when the buffer runs out or the value is
  // malformed.
  virtual bool Read(talk_base::ByteBuffer* buf) = 0;
  virtual void Write(talk_base::ByteBuffer* buf) const = 0;

  // The object of the type's class with that length, or null when the
  // type is unknown or the length breaks the type's rule. The caller owns
  // what these return until it adds it to a message.
  static StunAttribute* Create(uint16_t type, uint16_t length);
  // The type must belong to the class.
  static StunAddressAttribute* CreateAddress(uint16_t type);
  static StunUInt32Attribute* CreateUInt32(uint16_t type);
  static StunByteStringAttribute* CreateByteString(uint16_t type);
  static StunErrorCodeAttribute* CreateErrorCode();
  static StunUInt16ListAttribute* CreateUnknownAttributes();
  static StunTransportPrefsAttribute* CreateTransportPrefs();

 protected:
  StunAttribute(uint16_t type, uint16_t length)
      : type_(type), length_(length) {}
  void SetLength(uint16_t length) { length_ = length; }

 private:
  uint16_t type_;
  uint16_t length_;
};

// An IPv4 transport address: a zero byte, the family, the port, the
// address. Read does not check the family; users check it is IPv4.
class StunAddressAttribute : public StunAttribute {
 public:
  explicit StunAddressAttribute(uint16_t type);

  uint8_t family() const { return family_; }
  uint16_t port() const { return port_; }
  // Host byte order.
  uint32_t ip() const { return ip_; }
  void SetFamily(uint8_t family) { family_ = family; }
  void SetPort(uint16_t port) { port_ = port; }
  void SetIP(uint32_t ip) { ip_ = ip; }

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  uint8_t family_;
  uint16_t port_;
  uint32_t ip_;
};

class StunUInt32Attribute : public StunAttribute {
 public:
  explicit StunUInt32Attribute(uint16_t type);

  uint32_t value() const { return bits_; }
  void SetValue(uint32_t bits) { bits_ = bits; }
  // index 0 to 31.
  bool GetBit(int index) const;
  void SetBit(int index, bool value);

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  uint32_t bits_;
};

// Raw bytes; the attribute's length is their count.
class StunByteStringAttribute : public StunAttribute {
 public:
  StunByteStringAttribute(uint16_t type, uint16_t length);
  ~StunByteStringAttribute() override;

  // Null while empty.
  const char* bytes() const { return bytes_; }
  std::string GetString() const;
  // Copies; the length is cut to 16 bits.
  void CopyBytes(const char* str);
  void CopyBytes(const void* bytes, size_t length);
  // Takes ownership of an array from new[].
  void SetBytes(char* bytes, size_t length);
  uint8_t GetByte(int index) const;
  void SetByte(int index, uint8_t value);

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  char* bytes_;
};

// An error code split at bit 8: class (code >> 8) & 7 and number
// code & 0xFF, so 400 travels as the word 0x190 and reads back as 400.
class StunErrorCodeAttribute : public StunAttribute {
 public:
  StunErrorCodeAttribute(uint16_t type, uint16_t length);

  uint8_t error_class() const { return class_; }
  uint8_t number() const { return number_; }
  const std::string& reason() const { return reason_; }
  int error_code() const { return (class_ << 8) | number_; }
  void SetErrorCode(int code);
  void SetClass(uint8_t error_class) { class_ = error_class; }
  void SetNumber(uint8_t number) { number_ = number; }
  // Sets the length to 4 + the text length.
  void SetReason(const std::string& reason);

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  uint8_t class_;
  uint8_t number_;
  std::string reason_;
};

class StunUInt16ListAttribute : public StunAttribute {
 public:
  StunUInt16ListAttribute(uint16_t type, uint16_t length);

  size_t Size() const { return attr_types_.size(); }
  uint16_t GetType(int index) const;
  void SetType(int index, uint16_t value);
  void AddType(uint16_t value);

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  std::vector<uint16_t> attr_types_;
};

// One word (bit 2 the preferred-address flag P, bits 0 and 1 the type),
// then, with P, the value of a SOURCE-ADDRESS attribute.
class StunTransportPrefsAttribute : public StunAttribute {
 public:
  StunTransportPrefsAttribute(uint16_t type, uint16_t length);
  ~StunTransportPrefsAttribute() override;

  bool preallocate() const { return preallocate_; }
  uint8_t preference_type() const { return prefs_; }
  const StunAddressAttribute* address() const { return addr_; }
  // Takes ownership; null clears the flag and the address.
  void SetPreferredAddress(StunAddressAttribute* addr);
  void SetPreferenceType(uint8_t prefs) { prefs_ = prefs & 3; }

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  bool preallocate_;
  uint8_t prefs_;
  StunAddressAttribute* addr_;
};

class StunMessage {
 public:
  StunMessage();
  ~StunMessage();
  StunMessage(const StunMessage&) = delete;
  StunMessage& operator=(const StunMessage&) = delete;

  int type() const { return type_; }
  // The attribute bytes after the header, as accumulated by AddAttribute.
  size_t length() const { return length_; }
  const std::string& transaction_id() const { return transaction_id_; }
  const std::vector<StunAttribute*>& attributes() const { return attrs_; }

  void SetType(int type) { type_ = static_cast<uint16_t>(type); }
  // Exactly 16 bytes.
  void SetTransactionID(const std::string& id);

  // The first attribute of the type, or null. The typed lookups require a
  // type of their class.
  const StunAttribute* GetAttribute(int type) const;
  const StunAddressAttribute* GetAddress(int type) const;
  const StunUInt32Attribute* GetUInt32(int type) const;
  const StunByteStringAttribute* GetByteString(int type) const;
  const StunErrorCodeAttribute* GetErrorCode() const;
  const StunUInt16ListAttribute* GetUnknownAttributes() const;
  const StunTransportPrefsAttribute* GetTransportPrefs() const;

  // Takes ownership; adds 4 + the attribute's current length to the
  // message length, so the attribute must be complete.
  void AddAttribute(StunAttribute* attr);

  // Reads one message from the front of buf; bytes after it stay there.
  // False for anything malformed; the message is then to be discarded.
  bool Read(talk_base::ByteBuffer* buf);
  void Write(talk_base::ByteBuffer* buf) const;

 private:
  uint16_t type_;
  uint16_t length_;
  std::string transaction_id_;
  std::vector<StunAttribute*> attrs_;
};

}  // namespace cricket

#endif  // P2P_STUN_H_
