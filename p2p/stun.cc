/*
 * Encodes and decodes STUN messages and their attributes to and from a talk_base::ByteBuffer. A
 * table maps each known attribute type to a value kind and a length rule. StunAttribute::Create
 * consults that table, so StunMessage::Read builds only attributes whose declared length fits;
 * unknown types from 0x8000 up are skipped, and any other unknown or misfitting attribute fails
 * the whole read. Each attribute class reads and writes only its value, and the message writes
 * each attribute's type and length in front of it. A message owns and deletes its attributes, and
 * its length field grows by four plus the value length on each AddAttribute.
 */
#include "p2p/stun.h"

#include <string.h>

#include "talk/base/check.h"
#include "talk/base/logging.h"

namespace cricket {

// Reason phrases for error responses; nothing in this file pairs them with codes.
const std::string STUN_ERROR_REASON_BAD_REQUEST = "BAD REQUEST";
const std::string STUN_ERROR_REASON_UNAUTHORIZED = "UNAUTHORIZED";
const std::string STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE = "UNKNOWN ATTRIBUTE";
const std::string STUN_ERROR_REASON_STALE_CREDENTIALS = "STALE CREDENTIALS";
const std::string STUN_ERROR_REASON_INTEGRITY_CHECK_FAILURE =
    "INTEGRITY CHECK FAILURE";
const std::string STUN_ERROR_REASON_MISSING_USERNAME = "MISSING USERNAME";
const std::string STUN_ERROR_REASON_USE_TLS = "USE TLS";
const std::string STUN_ERROR_REASON_SERVER_ERROR = "SERVER ERROR";
const std::string STUN_ERROR_REASON_GLOBAL_FAILURE = "GLOBAL FAILURE";

namespace {

// What a known attribute's value decodes to; each kind except KIND_UNKNOWN maps to one attribute
// class in Create.
enum ValueKind {
  KIND_UNKNOWN,
  KIND_ADDRESS,
  KIND_UINT32,
  KIND_BYTE_STRING,
  KIND_ERROR_CODE,
  KIND_UINT16_LIST,
  KIND_TRANSPORT_PREFS,
};

// How an attribute's declared length must relate to its rule; only EXACTLY uses the rule's n.
enum LengthRule {
  EXACTLY,      // length == n
  MULTIPLE_4,   // length % 4 == 0
  AT_LEAST_4,
  EVEN,
  FOUR_OR_12,
  ANY,
};

struct AttributeRule {
  uint16_t type;
  ValueKind kind;
  LengthRule rule;
  uint16_t n;
};

// Searched linearly and the first match wins. A type not listed has KIND_UNKNOWN, so Create
// refuses it and the typed getters' checks reject it.
const AttributeRule kRules[] = {
    {STUN_ATTR_MAPPED_ADDRESS, KIND_ADDRESS, EXACTLY, 8},
    {STUN_ATTR_RESPONSE_ADDRESS, KIND_ADDRESS, EXACTLY, 8},
    {STUN_ATTR_CHANGE_REQUEST, KIND_UINT32, EXACTLY, 4},
    {STUN_ATTR_SOURCE_ADDRESS, KIND_ADDRESS, EXACTLY, 8},
    {STUN_ATTR_CHANGED_ADDRESS, KIND_ADDRESS, EXACTLY, 8},
    {STUN_ATTR_USERNAME, KIND_BYTE_STRING, MULTIPLE_4, 0},
    {STUN_ATTR_PASSWORD, KIND_BYTE_STRING, MULTIPLE_4, 0},
    {STUN_ATTR_MESSAGE_INTEGRITY, KIND_BYTE_STRING, EXACTLY, 20},
    {STUN_ATTR_ERROR_CODE, KIND_ERROR_CODE, AT_LEAST_4, 0},
    {STUN_ATTR_UNKNOWN_ATTRIBUTES, KIND_UINT16_LIST, EVEN, 0},
    {STUN_ATTR_REFLECTED_FROM, KIND_ADDRESS, EXACTLY, 8},
    {STUN_ATTR_TRANSPORT_PREFERENCES, KIND_TRANSPORT_PREFS, FOUR_OR_12, 0},
    {0x000D, KIND_UINT32, EXACTLY, 4},
    {0x000E, KIND_ADDRESS, EXACTLY, 8},
    {STUN_ATTR_MAGIC_COOKIE, KIND_BYTE_STRING, MULTIPLE_4, 0},
    {0x0010, KIND_UINT32, EXACTLY, 4},
    {STUN_ATTR_DESTINATION_ADDRESS, KIND_ADDRESS, EXACTLY, 8},
    {STUN_ATTR_SOURCE_ADDRESS2, KIND_ADDRESS, EXACTLY, 8},
    {STUN_ATTR_DATA, KIND_BYTE_STRING, ANY, 0},
    {STUN_ATTR_OPTIONS, KIND_UINT32, EXACTLY, 4},
};

const AttributeRule* FindRule(uint16_t type) {
  for (const AttributeRule& rule : kRules)
    if (rule.type == type) return &rule;
  return nullptr;
}

ValueKind KindOf(uint16_t type) {
  const AttributeRule* rule = FindRule(type);
  return rule ? rule->kind : KIND_UNKNOWN;
}

// The final return only covers a rule value outside the enum.
bool LengthFits(const AttributeRule& rule, uint16_t length) {
  switch (rule.rule) {
    case EXACTLY: return length == rule.n;
    case MULTIPLE_4: return length % 4 == 0;
    case AT_LEAST_4: return length >= 4;
    case EVEN: return length % 2 == 0;
    case FOUR_OR_12: return length == 4 || length == 12;
    case ANY: return true;
  }
  return false;
}

// Attribute types from 0x8000 up may be ignored by a reader that does not
// know them.
bool IsComprehensionOptional(uint16_t type) { return type >= 0x8000; }

}  // namespace

// Any request type not listed, unknown ones included, maps to the binding response.
int GetStunResponseType(int request_type) {
  switch (request_type) {
    case STUN_SHARED_SECRET_REQUEST: return STUN_SHARED_SECRET_RESPONSE;
    case STUN_ALLOCATE_REQUEST: return STUN_ALLOCATE_RESPONSE;
    case STUN_SEND_REQUEST: return STUN_SEND_RESPONSE;
    default: return STUN_BINDING_RESPONSE;
  }
}

int GetStunErrorResponseType(int request_type) {
  switch (request_type) {
    case STUN_SHARED_SECRET_REQUEST: return STUN_SHARED_SECRET_ERROR_RESPONSE;
    case STUN_ALLOCATE_REQUEST: return STUN_ALLOCATE_ERROR_RESPONSE;
    case STUN_SEND_REQUEST: return STUN_SEND_ERROR_RESPONSE;
    default: return STUN_BINDING_ERROR_RESPONSE;
  }
}

// ---- attributes ------------------------------------------------------------

StunAttribute* StunAttribute::Create(uint16_t type, uint16_t length) {
  // Null for an unlisted type or a length its rule rejects, e.g. a MAPPED-ADDRESS of length 12 or
  // a MESSAGE-INTEGRITY of length 16. Address and uint32 attributes take their fixed length from
  // their constructors, which EXACTLY has already matched.
  const AttributeRule* rule = FindRule(type);
  if (rule == nullptr || !LengthFits(*rule, length)) return nullptr;
  switch (rule->kind) {
    case KIND_ADDRESS: return new StunAddressAttribute(type);
    case KIND_UINT32: return new StunUInt32Attribute(type);
    case KIND_BYTE_STRING: return new StunByteStringAttribute(type, length);
    case KIND_ERROR_CODE: return new StunErrorCodeAttribute(type, length);
    case KIND_UINT16_LIST: return new StunUInt16ListAttribute(type, length);
    case KIND_TRANSPORT_PREFS:
      return new StunTransportPrefsAttribute(type, length);
    case KIND_UNKNOWN: break;
  }
  return nullptr;
}

StunAddressAttribute* StunAttribute::CreateAddress(uint16_t type) {
  // The type must have address kind in the table; the other typed creators guard their kinds the
  // same way.
  TB_CHECK(KindOf(type) == KIND_ADDRESS, "StunAttribute::CreateAddress");
  return new StunAddressAttribute(type);
}

StunUInt32Attribute* StunAttribute::CreateUInt32(uint16_t type) {
  TB_CHECK(KindOf(type) == KIND_UINT32, "StunAttribute::CreateUInt32");
  return new StunUInt32Attribute(type);
}

StunByteStringAttribute* StunAttribute::CreateByteString(uint16_t type) {
  TB_CHECK(KindOf(type) == KIND_BYTE_STRING,
           "StunAttribute::CreateByteString");
  // Starts with length 0 and no bytes, so Write emits nothing until bytes are set.
  return new StunByteStringAttribute(type, 0);
}

StunErrorCodeAttribute* StunAttribute::CreateErrorCode() {
  // Length 4 covers only the packed code word; SetReason adds the reason's bytes.
  return new StunErrorCodeAttribute(STUN_ATTR_ERROR_CODE, 4);
}

StunUInt16ListAttribute* StunAttribute::CreateUnknownAttributes() {
  return new StunUInt16ListAttribute(STUN_ATTR_UNKNOWN_ATTRIBUTES, 0);
}

StunTransportPrefsAttribute* StunAttribute::CreateTransportPrefs() {
  // Length 4 is the flags word alone; SetPreferredAddress raises it to 12.
  return new StunTransportPrefsAttribute(STUN_ATTR_TRANSPORT_PREFERENCES, 4);
}

StunAddressAttribute::StunAddressAttribute(uint16_t type)
    : StunAttribute(type, 8), family_(0), port_(0), ip_(0) {}

bool StunAddressAttribute::Read(talk_base::ByteBuffer* buf) {
  // Value layout is one ignored byte, a family byte, a 16-bit port and a 32-bit IP, 8 bytes in
  // all; Write puts 0 in the first byte. The chain stops at the first read that fails.
  uint8_t dummy;
  return buf->ReadUInt8(&dummy) && buf->ReadUInt8(&family_) &&
         buf->ReadUInt16(&port_) && buf->ReadUInt32(&ip_);
}

void StunAddressAttribute::Write(talk_base::ByteBuffer* buf) const {
  buf->WriteUInt8(0);
  buf->WriteUInt8(family_);
  buf->WriteUInt16(port_);
  buf->WriteUInt32(ip_);
}

StunUInt32Attribute::StunUInt32Attribute(uint16_t type)
    : StunAttribute(type, 4), bits_(0) {}

bool StunUInt32Attribute::GetBit(int index) const {
  // Bit 0 is the least significant bit: with bits_ 0x4, GetBit(2) is true.
  TB_CHECK(index >= 0 && index < 32, "StunUInt32Attribute::GetBit");
  return ((bits_ >> index) & 1) != 0;
}

void StunUInt32Attribute::SetBit(int index, bool value) {
  TB_CHECK(index >= 0 && index < 32, "StunUInt32Attribute::SetBit");
  // Clearing first lets a false value turn a set bit off: bits_ 0x6 with SetBit(1, false) gives
  // 0x4.
  bits_ &= ~(1u << index);
  bits_ |= (value ? 1u : 0u) << index;
}

bool StunUInt32Attribute::Read(talk_base::ByteBuffer* buf) {
  return buf->ReadUInt32(&bits_);
}

void StunUInt32Attribute::Write(talk_base::ByteBuffer* buf) const {
  buf->WriteUInt32(bits_);
}

StunByteStringAttribute::StunByteStringAttribute(uint16_t type,
                                                 uint16_t length)
    : StunAttribute(type, length), bytes_(nullptr) {}

StunByteStringAttribute::~StunByteStringAttribute() { delete[] bytes_; }

std::string StunByteStringAttribute::GetString() const {
  // The bytes carry no terminator; the string takes exactly length() bytes, or is empty when none
  // are stored.
  return bytes_ ? std::string(bytes_, length()) : std::string();
}

void StunByteStringAttribute::CopyBytes(const char* str) {
  CopyBytes(str, strlen(str));
}

void StunByteStringAttribute::CopyBytes(const void* bytes, size_t length) {
  // The length is reduced to its low 16 bits, the range of the attribute length field, and both
  // the copy and the stored length use that value; at least one byte is allocated so new[] never
  // gets zero.
  length = static_cast<uint16_t>(length);
  char* copy = new char[length > 0 ? length : 1];
  memcpy(copy, bytes, length);
  SetBytes(copy, length);
}

void StunByteStringAttribute::SetBytes(char* bytes, size_t length) {
  // Takes ownership of bytes, which must come from new[] because the destructor and the next
  // SetBytes free with delete[].
  delete[] bytes_;
  bytes_ = bytes;
  SetLength(static_cast<uint16_t>(length));
}

uint8_t StunByteStringAttribute::GetByte(int index) const {
  // Bytes must be present and index must lie in [0, length()).
  TB_CHECK(bytes_ != nullptr && index >= 0 && index < length(),
           "StunByteStringAttribute::GetByte");
  return static_cast<uint8_t>(bytes_[index]);
}

void StunByteStringAttribute::SetByte(int index, uint8_t value) {
  TB_CHECK(bytes_ != nullptr && index >= 0 && index < length(),
           "StunByteStringAttribute::SetByte");
  bytes_[index] = static_cast<char>(value);
}

bool StunByteStringAttribute::Read(talk_base::ByteBuffer* buf) {
  // Reads exactly length() bytes, the length Create was given; on a short buffer the new copy is
  // freed and the old bytes stay.
  char* bytes = new char[length() > 0 ? length() : 1];
  if (!buf->ReadBytes(bytes, length())) {
    delete[] bytes;
    return false;
  }
  delete[] bytes_;
  bytes_ = bytes;
  return true;
}

void StunByteStringAttribute::Write(talk_base::ByteBuffer* buf) const {
  if (bytes_ != nullptr) buf->WriteBytes(bytes_, length());
}

StunErrorCodeAttribute::StunErrorCodeAttribute(uint16_t type, uint16_t length)
    : StunAttribute(type, length), class_(0), number_(0) {}

void StunErrorCodeAttribute::SetErrorCode(int code) {
  // code is the packed wire form, class in bits 8 to 10 and number in bits 0 to 7: 0x0401 gives
  // class 4, number 1. Higher bits are dropped.
  class_ = static_cast<uint8_t>((code >> 8) & 0x7);
  number_ = static_cast<uint8_t>(code & 0xff);
}

void StunErrorCodeAttribute::SetReason(const std::string& reason) {
  reason_ = reason;
  // Length is the 4-byte code word plus the reason bytes, e.g. "USE TLS" gives 11.
  SetLength(static_cast<uint16_t>(4 + reason.size()));
}

bool StunErrorCodeAttribute::Read(talk_base::ByteBuffer* buf) {
  uint32_t val;
  if (!buf->ReadUInt32(&val)) return false;
  // Bits above bit 10 are only logged; SetErrorCode then drops them.
  if ((val >> 11) != 0) LOG(LS_ERROR) << "error-code bits not zero";
  SetErrorCode(static_cast<int>(val));
  reason_.clear();
  // The reason is every byte after the code word; the AT_LEAST_4 rule keeps length() - 4
  // non-negative.
  return buf->ReadString(&reason_, length() - 4);
}

void StunErrorCodeAttribute::Write(talk_base::ByteBuffer* buf) const {
  // Inverse of SetErrorCode: class 4, number 1 writes 0x00000401.
  buf->WriteUInt32((static_cast<uint32_t>(class_) << 8) | number_);
  buf->WriteString(reason_);
}

StunUInt16ListAttribute::StunUInt16ListAttribute(uint16_t type,
                                                 uint16_t length)
    : StunAttribute(type, length) {}

uint16_t StunUInt16ListAttribute::GetType(int index) const {
  TB_CHECK(index >= 0 && static_cast<size_t>(index) < attr_types_.size(),
           "StunUInt16ListAttribute::GetType");
  return attr_types_[index];
}

void StunUInt16ListAttribute::SetType(int index, uint16_t value) {
  TB_CHECK(index >= 0 && static_cast<size_t>(index) < attr_types_.size(),
           "StunUInt16ListAttribute::SetType");
  attr_types_[index] = value;
}

void StunUInt16ListAttribute::AddType(uint16_t value) {
  attr_types_.push_back(value);
  // Each type takes 2 bytes, so three types give length 6.
  SetLength(static_cast<uint16_t>(attr_types_.size() * 2));
}

bool StunUInt16ListAttribute::Read(talk_base::ByteBuffer* buf) {
  // Appends length() / 2 entries after any already held; the EVEN rule leaves no odd byte over.
  for (int i = 0; i < length() / 2; ++i) {
    uint16_t attr;
    if (!buf->ReadUInt16(&attr)) return false;
    attr_types_.push_back(attr);
  }
  return true;
}

void StunUInt16ListAttribute::Write(talk_base::ByteBuffer* buf) const {
  for (uint16_t attr : attr_types_) buf->WriteUInt16(attr);
}

StunTransportPrefsAttribute::StunTransportPrefsAttribute(uint16_t type,
                                                         uint16_t length)
    : StunAttribute(type, length),
      preallocate_(false),
      prefs_(0),
      addr_(nullptr) {}

StunTransportPrefsAttribute::~StunTransportPrefsAttribute() { delete addr_; }

void StunTransportPrefsAttribute::SetPreferredAddress(
    StunAddressAttribute* addr) {
  // Owns addr and deletes the previous one. A non-null address sets the preallocate flag and
  // length 12; null clears the flag and sets length 4.
  delete addr_;
  addr_ = addr;
  preallocate_ = addr != nullptr;
  SetLength(addr != nullptr ? 12 : 4);
}

bool StunTransportPrefsAttribute::Read(talk_base::ByteBuffer* buf) {
  uint32_t val;
  if (!buf->ReadUInt32(&val)) return false;
  // Bit 2 is the preallocate flag and bits 0 to 1 the preference: 0x6 means preallocate with
  // preference 2, which needs length 12 and an 8-byte address after the word.
  if ((val >> 3) != 0)
    LOG(LS_ERROR) << "transport-preferences bits not zero";
  preallocate_ = (val & 0x4) != 0;
  prefs_ = static_cast<uint8_t>(val & 0x3);
  // Without the flag the length must be 4; a length-12 value without it fails, its 8 trailing
  // bytes unread.
  if (!preallocate_) return length() == 4;
  // Preference 3 with the flag set is only logged, not rejected.
  if (prefs_ == 3)
    LOG(LS_ERROR) << "transport-preferences imcompatible P and Typ";
  if (length() != 12) return false;
  // The embedded address is parsed as a SOURCE-ADDRESS value; only on success does it replace any
  // held address.
  StunAddressAttribute* addr = new StunAddressAttribute(STUN_ATTR_SOURCE_ADDRESS);
  if (!addr->Read(buf)) {
    delete addr;
    return false;
  }
  delete addr_;
  addr_ = addr;
  return true;
}

void StunTransportPrefsAttribute::Write(talk_base::ByteBuffer* buf) const {
  buf->WriteUInt32((preallocate_ ? 4u : 0u) | prefs_);
  if (addr_ != nullptr) addr_->Write(buf);
}

// ---- message ---------------------------------------------------------------

StunMessage::StunMessage()
    : type_(0), length_(0), transaction_id_("0000000000000000") {}

StunMessage::~StunMessage() {
  // The message owns every attribute in attrs_, whether added or read.
  for (StunAttribute* attr : attrs_) delete attr;
}

void StunMessage::SetTransactionID(const std::string& id) {
  // The ID must be exactly kStunTransactionIdLength bytes.
  TB_CHECK(id.size() == kStunTransactionIdLength,
           "StunMessage::SetTransactionID");
  transaction_id_ = id;
}

void StunMessage::AddAttribute(StunAttribute* attr) {
  attrs_.push_back(attr);
  // Counts a 4-byte type and length header plus the value length as it is now, so an attribute's
  // value must be complete before it is added.
  length_ = static_cast<uint16_t>(length_ + 4 + attr->length());
}

const StunAttribute* StunMessage::GetAttribute(int type) const {
  // The first attribute of the type wins; later duplicates are never returned.
  for (const StunAttribute* attr : attrs_)
    if (attr->type() == type) return attr;
  return nullptr;
}

const StunAddressAttribute* StunMessage::GetAddress(int type) const {
  // The type must have address kind in the table; the cast relies on Create having built that
  // class for it.
  TB_CHECK(KindOf(static_cast<uint16_t>(type)) == KIND_ADDRESS,
           "StunMessage::GetAddress");
  return static_cast<const StunAddressAttribute*>(GetAttribute(type));
}

const StunUInt32Attribute* StunMessage::GetUInt32(int type) const {
  TB_CHECK(KindOf(static_cast<uint16_t>(type)) == KIND_UINT32,
           "StunMessage::GetUInt32");
  return static_cast<const StunUInt32Attribute*>(GetAttribute(type));
}

const StunByteStringAttribute* StunMessage::GetByteString(int type) const {
  TB_CHECK(KindOf(static_cast<uint16_t>(type)) == KIND_BYTE_STRING,
           "StunMessage::GetByteString");
  return static_cast<const StunByteStringAttribute*>(GetAttribute(type));
}

const StunErrorCodeAttribute* StunMessage::GetErrorCode() const {
  return static_cast<const StunErrorCodeAttribute*>(
      GetAttribute(STUN_ATTR_ERROR_CODE));
}

const StunUInt16ListAttribute* StunMessage::GetUnknownAttributes() const {
  return static_cast<const StunUInt16ListAttribute*>(
      GetAttribute(STUN_ATTR_UNKNOWN_ATTRIBUTES));
}

const StunTransportPrefsAttribute* StunMessage::GetTransportPrefs() const {
  return static_cast<const StunTransportPrefsAttribute*>(
      GetAttribute(STUN_ATTR_TRANSPORT_PREFERENCES));
}

bool StunMessage::Read(talk_base::ByteBuffer* buf) {
  // The size check guards the header reads of type, length and transaction ID that follow.
  if (buf->Length() < kStunHeaderSize) return false;
  buf->ReadUInt16(&type_);
  buf->ReadUInt16(&length_);
  transaction_id_.clear();
  buf->ReadString(&transaction_id_, kStunTransactionIdLength);

  // length_ counts the attribute bytes after the header, and rest is what must remain once they
  // are consumed, so bytes past the message stay in buf.
  if (length_ > buf->Length()) return false;
  const size_t rest = buf->Length() - length_;

  // Attributes parsed before a failing one stay in attrs_, and a second Read appends to them.
  while (buf->Length() > rest) {
    uint16_t attr_type, attr_length;
    if (buf->Length() < 4) return false;
    buf->ReadUInt16(&attr_type);
    buf->ReadUInt16(&attr_length);
    // The value must lie inside the buffer, and inside the message.
    if (attr_length > buf->Length()) return false;
    // Example: 30 bytes after the header with length_ 24 gives rest 6; after a 4-byte attribute
    // header 26 remain, so attr_length 24 leaves 2 and fails, while 20 leaves exactly 6 and is
    // accepted.
    if (buf->Length() - attr_length < rest) {
      LOG(LS_ERROR) << "wrong message length" << " (" << rest
                    << " != " << buf->Length() - attr_length << ")";
      return false;
    }
    StunAttribute* attr = StunAttribute::Create(attr_type, attr_length);
    if (attr == nullptr) {
      // A known type with a length its rule rejects fails, as does an unknown type below 0x8000;
      // only unknown types from 0x8000 up are skipped over.
      if (KindOf(attr_type) != KIND_UNKNOWN ||
          !IsComprehensionOptional(attr_type))
        return false;
      buf->Shift(attr_length);
      continue;
    }
    if (!attr->Read(buf)) {
      delete attr;
      return false;
    }
    attrs_.push_back(attr);
  }
  return true;
}

void StunMessage::Write(talk_base::ByteBuffer* buf) const {
  // length_ is written as stored, not recomputed from the attributes.
  buf->WriteUInt16(type_);
  buf->WriteUInt16(length_);
  buf->WriteString(transaction_id_);
  for (const StunAttribute* attr : attrs_) {
    buf->WriteUInt16(attr->type());
    buf->WriteUInt16(attr->length());
    attr->Write(buf);
  }
}

}  // namespace cricket
