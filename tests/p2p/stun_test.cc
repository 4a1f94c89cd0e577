/*
 * Checks the STUN message codec against hand-built wire bytes. Messages are assembled with the
 * helpers below, serialized through Written and compared as lowercase hex with golden strings.
 * Wire strings built with Unhex are read back through StunMessage::Read. The golden bytes show a
 * 20-byte header (type, body length, 16-byte transaction ID), then attributes, each with a 4-byte
 * type and length header and no padding. Further tests cover which attribute lengths the reader
 * accepts, partial buffers, logged oddities, the mapping from requests to response types, and
 * programming errors that abort.
 */
#include "p2p/stun.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/talk/base/net_peers.h"

namespace cricket {
namespace {

using net_test::LogCapture;

// Sixteen characters, the length SetTransactionID requires (a five-character ID aborts in the
// death test), so the same bytes also appear raw inside golden strings.
const char kId[] = "0123456789abcdef";

// Two lowercase hex digits per byte, high nibble first, so output compares directly with the
// golden strings; for example port 5000 written as bytes 0x13 0x88 gives "1388".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Turns literal hex text back into bytes. A space is skipped by stepping i back one before the
// loop adds two, so the next pair starts right after it. A lone trailing digit is dropped by the i
// + 1 bound.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Serializes msg into a fresh ByteBuffer and copies the result out as a byte string, so tests can
// compare it or read it back.
std::string Written(const StunMessage& msg) {
  talk_base::ByteBuffer buf;
  msg.Write(&buf);
  return std::string(buf.Data(), buf.Length());
}

const std::string kIdHex = Hex(kId);

// Builds a byte-string attribute holding a copy of value; every caller hands the returned pointer
// straight to AddAttribute.
StunByteStringAttribute* Bytes(uint16_t type, const std::string& value) {
  StunByteStringAttribute* attr = StunAttribute::CreateByteString(type);
  attr->CopyBytes(value.data(), value.size());
  return attr;
}

// Builds an IPv4 address attribute. The golden strings show it on the wire as a zero byte, family
// 1, the port, then the four IP bytes, high byte first.
StunAddressAttribute* Address(uint16_t type, uint32_t ip, uint16_t port) {
  StunAddressAttribute* attr = StunAttribute::CreateAddress(type);
  attr->SetFamily(STUN_ADDRESS_IPV4);
  attr->SetIP(ip);
  attr->SetPort(port);
  return attr;
}

// A connectivity check and its answer, byte for byte: header, USERNAME of
// the two fragments, MAPPED-ADDRESS, no padding anywhere.
TEST(StunTest, BindingRequestAndResponseGoldenBytes) {
  StunMessage request;
  request.SetType(STUN_BINDING_REQUEST);
  request.SetTransactionID(kId);
  request.AddAttribute(Bytes(STUN_ATTR_USERNAME, "remoteFRlocalFRG"));
  // Body length 0x14 is 20: the 4-byte USERNAME header plus its 16 bytes, with nothing else and no
  // padding.
  EXPECT_EQ("0001" "0014" + kIdHex + "0006" "0010" + Hex("remoteFRlocalFRG"),
            Hex(Written(request)));

  StunMessage response;
  response.SetType(STUN_BINDING_RESPONSE);
  response.SetTransactionID(kId);
  response.AddAttribute(Bytes(STUN_ATTR_USERNAME, "remoteFRlocalFRG"));
  response.AddAttribute(Address(STUN_ATTR_MAPPED_ADDRESS, 0xC0000201, 5000));
  // Length 0x20 is 32: the 20 bytes of USERNAME plus 12 for MAPPED-ADDRESS, whose port 5000
  // appears as 0x1388.
  EXPECT_EQ("0101" "0020" + kIdHex + "0006" "0010" + Hex("remoteFRlocalFRG") +
                "0001" "0008" "00" "01" "1388" "c0000201",
            Hex(Written(response)));

  // An empty request: 20 bytes, length 0, reads back with no attributes.
  StunMessage empty;
  empty.SetType(STUN_BINDING_REQUEST);
  empty.SetTransactionID(kId);
  std::string bytes = Written(empty);
  EXPECT_EQ("0001" "0000" + kIdHex, Hex(bytes));
  talk_base::ByteBuffer buf(bytes.data(), bytes.size());
  StunMessage read;
  // A buffer of exactly the 20 header bytes with length 0 is a complete message.
  ASSERT_TRUE(read.Read(&buf));
  EXPECT_EQ(STUN_BINDING_REQUEST, read.type());
  EXPECT_EQ(kId, read.transaction_id());
  EXPECT_TRUE(read.attributes().empty());
}

// 400 travels as class 1, number 144 (the word 0x190), and reads back as
// 400; the reason is not padded.
TEST(StunTest, ErrorResponseGoldenBytesAndCodes) {
  StunMessage msg;
  msg.SetType(STUN_BINDING_ERROR_RESPONSE);
  msg.SetTransactionID(kId);
  msg.AddAttribute(Bytes(STUN_ATTR_USERNAME, "abcd"));
  StunErrorCodeAttribute* error = StunAttribute::CreateErrorCode();
  // By these expectations, 400 is split as class 400 >> 8 = 1 and number 400 & 0xff = 144, which
  // is why the code word reads 0x00000190.
  error->SetErrorCode(STUN_ERROR_BAD_REQUEST);
  error->SetReason(STUN_ERROR_REASON_BAD_REQUEST);
  msg.AddAttribute(error);
  std::string bytes = Written(msg);
  // Body length 0x1b is 27: 8 for USERNAME "abcd", then 4 + 15 for the error attribute, whose
  // length counts the 4-byte code word plus the 11 bytes of the reason.
  EXPECT_EQ("0111" "001b" + kIdHex + "0006" "0004" + Hex("abcd") +
                "0009" "000f" "00000190" + Hex("BAD REQUEST"),
            Hex(bytes));

  // A well-formed error attribute should log nothing; the capture is checked empty after the read.
  LogCapture log;
  talk_base::ByteBuffer buf(bytes.data(), bytes.size());
  StunMessage read;
  ASSERT_TRUE(read.Read(&buf));
  ASSERT_NE(nullptr, read.GetErrorCode());
  EXPECT_EQ(400, read.GetErrorCode()->error_code());
  EXPECT_EQ(1, read.GetErrorCode()->error_class());
  EXPECT_EQ(144, read.GetErrorCode()->number());
  EXPECT_EQ("BAD REQUEST", read.GetErrorCode()->reason());
  EXPECT_EQ("", log.Finish());

  // Each code and reason pair must survive a write and a read back unchanged.
  struct Case {
    int code;
    const std::string& reason;
  } cases[] = {
      {STUN_ERROR_UNAUTHORIZED, STUN_ERROR_REASON_UNAUTHORIZED},
      {STUN_ERROR_UNKNOWN_ATTRIBUTE, STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE},
      {STUN_ERROR_STALE_CREDENTIALS, STUN_ERROR_REASON_STALE_CREDENTIALS},
      {STUN_ERROR_INTEGRITY_CHECK_FAILURE,
       STUN_ERROR_REASON_INTEGRITY_CHECK_FAILURE},
      {STUN_ERROR_MISSING_USERNAME, STUN_ERROR_REASON_MISSING_USERNAME},
      {STUN_ERROR_USE_TLS, STUN_ERROR_REASON_USE_TLS},
      {STUN_ERROR_SERVER_ERROR, STUN_ERROR_REASON_SERVER_ERROR},
      {STUN_ERROR_GLOBAL_FAILURE, STUN_ERROR_REASON_GLOBAL_FAILURE},
  };
  for (const Case& c : cases) {
    StunMessage out;
    out.SetType(STUN_BINDING_ERROR_RESPONSE);
    StunErrorCodeAttribute* attr = StunAttribute::CreateErrorCode();
    attr->SetErrorCode(c.code);
    attr->SetReason(c.reason);
    out.AddAttribute(attr);
    std::string wire = Written(out);
    talk_base::ByteBuffer in(wire.data(), wire.size());
    StunMessage back;
    ASSERT_TRUE(back.Read(&in)) << c.code;
    EXPECT_EQ(c.code, back.GetErrorCode()->error_code());
    EXPECT_EQ(c.reason, back.GetErrorCode()->reason());
  }
  // Two reasons are also pinned to their exact text, spaces included.
  EXPECT_EQ("UNKNOWN ATTRIBUTE", STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE);
  EXPECT_EQ("GLOBAL FAILURE", STUN_ERROR_REASON_GLOBAL_FAILURE);
}

// The relay extension: a SEND request as the relay port builds it, and a
// data indication as a relay server sends it.
TEST(StunTest, RelaySendRequestAndDataIndication) {
  StunMessage send;
  send.SetType(STUN_SEND_REQUEST);
  send.SetTransactionID(kId);
  // The cookie goes in as a 4-byte byte string, placed first in the message.
  send.AddAttribute(Bytes(STUN_ATTR_MAGIC_COOKIE, "\x72\xc6\x4b\xc6"));
  send.AddAttribute(Bytes(STUN_ATTR_USERNAME, "relayuser123"));
  send.AddAttribute(Address(STUN_ATTR_DESTINATION_ADDRESS, 0xC6336407, 6000));
  // OPTIONS is a 32-bit integer attribute; its type 0x8001 shows in the golden bytes below.
  StunUInt32Attribute* options = StunAttribute::CreateUInt32(STUN_ATTR_OPTIONS);
  options->SetValue(1);
  send.AddAttribute(options);
  send.AddAttribute(Bytes(STUN_ATTR_DATA, "odd"));
  // Length 0x33 is 51: cookie 8, USERNAME 4 + 12, DESTINATION-ADDRESS 12 with port 6000 as 0x1770,
  // OPTIONS 8 and DATA 4 + 3. The 3-byte DATA ends the message unpadded.
  EXPECT_EQ("0004" "0033" + kIdHex + "000f" "0004" "72c64bc6" "0006" "000c" +
                Hex("relayuser123") + "0011" "0008" "0001" "1770" "c6336407" +
                "8001" "0004" "00000001" "0013" "0003" + Hex("odd"),
            Hex(Written(send)));

  // Built by hand so that the reader, not the writer, is under test. Type 0x0115 has length 0x1b =
  // 27 = 8 + 12 + 7. Attribute 0x0012 is read back as STUN_ATTR_SOURCE_ADDRESS2, and the DATA
  // length of 3 covers "abc".
  std::string indication = Unhex("0115" "001b") + kId +
                           Unhex("000f" "0004" "72c64bc6"
                                 "0012" "0008" "0001" "1770" "c6336407"
                                 "0013" "0003") + "abc";
  talk_base::ByteBuffer buf(indication.data(), indication.size());
  StunMessage read;
  ASSERT_TRUE(read.Read(&buf));
  EXPECT_EQ(STUN_DATA_INDICATION, read.type());
  const StunAddressAttribute* source = read.GetAddress(STUN_ATTR_SOURCE_ADDRESS2);
  ASSERT_NE(nullptr, source);
  EXPECT_EQ(0xC6336407u, source->ip());
  EXPECT_EQ(6000, source->port());
  EXPECT_EQ("abc", read.GetByteString(STUN_ATTR_DATA)->GetString());
}

// One attribute of a given type and value length in an otherwise valid
// message: does the reader take it?
TEST(StunTest, AttributeLengthRules) {
  struct Case {
    uint16_t type;
    uint16_t length;
    bool readable;
  } cases[] = {
      {STUN_ATTR_MAPPED_ADDRESS, 8, true},
      {STUN_ATTR_MAPPED_ADDRESS, 12, false},
      {STUN_ATTR_MAPPED_ADDRESS, 4, false},
      {STUN_ATTR_RESPONSE_ADDRESS, 8, true},
      {STUN_ATTR_SOURCE_ADDRESS2, 8, true},
      {STUN_ATTR_DESTINATION_ADDRESS, 9, false},
      {STUN_ATTR_CHANGE_REQUEST, 4, true},
      {STUN_ATTR_CHANGE_REQUEST, 8, false},
      {STUN_ATTR_USERNAME, 0, true},
      {STUN_ATTR_USERNAME, 8, true},
      {STUN_ATTR_USERNAME, 10, false},
      {STUN_ATTR_PASSWORD, 12, true},
      {STUN_ATTR_PASSWORD, 2, false},
      {STUN_ATTR_MESSAGE_INTEGRITY, 20, true},
      {STUN_ATTR_MESSAGE_INTEGRITY, 16, false},
      {STUN_ATTR_ERROR_CODE, 4, true},
      {STUN_ATTR_ERROR_CODE, 7, true},
      {STUN_ATTR_ERROR_CODE, 3, false},
      {STUN_ATTR_UNKNOWN_ATTRIBUTES, 4, true},
      {STUN_ATTR_UNKNOWN_ATTRIBUTES, 3, false},
      {STUN_ATTR_TRANSPORT_PREFERENCES, 4, true},
      {STUN_ATTR_TRANSPORT_PREFERENCES, 8, false},
      {STUN_ATTR_MAGIC_COOKIE, 4, true},
      {STUN_ATTR_MAGIC_COOKIE, 6, false},
      {STUN_ATTR_DATA, 0, true},
      {STUN_ATTR_DATA, 7, true},
      {STUN_ATTR_OPTIONS, 4, true},
      {STUN_ATTR_OPTIONS, 2, false},
      {0x000D, 4, true},
      {0x000E, 8, true},
      {0x0010, 4, true},
      {0x0010, 8, false},
      // Unknown types: below 0x8000 the message is unreadable, from 0x8000
      // up the attribute is skipped whatever its length.
      {0x0014, 4, false},
      {0x0020, 8, false},
      {0x7fff, 0, false},
      {0x8000, 0, true},
      {0x8022, 11, true},
      {0x8028, 4, true},
  };
  for (const Case& c : cases) {
    // A USERNAME after the attribute under test shows that reading goes on.
    std::string attrs;
    // Attribute header, big-endian type then length, followed by length zero bytes as the value.
    attrs += static_cast<char>(c.type >> 8);
    attrs += static_cast<char>(c.type & 0xff);
    attrs += static_cast<char>(c.length >> 8);
    attrs += static_cast<char>(c.length & 0xff);
    attrs += std::string(c.length, '\0');
    attrs += Unhex("0006" "0004") + "user";
    // The header's body length equals attrs exactly, so any rejection comes from the attribute
    // under test and not from the message length.
    std::string wire = Unhex("0101");
    wire += static_cast<char>(attrs.size() >> 8);
    wire += static_cast<char>(attrs.size() & 0xff);
    wire += kId + attrs;
    talk_base::ByteBuffer buf(wire.data(), wire.size());
    StunMessage msg;
    EXPECT_EQ(c.readable, msg.Read(&buf))
        << "type 0x" << std::hex << c.type << std::dec << " length " << c.length;
    if (c.readable) {
      const StunAttribute* last = msg.attributes().back();
      ASSERT_EQ(STUN_ATTR_USERNAME, last->type());
      EXPECT_EQ("user",
                static_cast<const StunByteStringAttribute*>(last)->GetString());
      // Types from 0x8000 up are dropped while reading, leaving only USERNAME, except OPTIONS
      // (0x8001), which is kept. So 0x8022 gives 1 attribute and 0x0010 gives 2.
      EXPECT_EQ(c.type >= 0x8000 && c.type != STUN_ATTR_OPTIONS ? 1u : 2u,
                msg.attributes().size());
    }
  }
}

// Each prefix of a message is incomplete; the whole message, with or
// without bytes after it, reads as exactly one message and leaves the rest.
TEST(StunTest, EveryPrefix) {
  StunMessage msg;
  msg.SetType(STUN_ALLOCATE_RESPONSE);
  msg.SetTransactionID(kId);
  msg.AddAttribute(Bytes(STUN_ATTR_MAGIC_COOKIE, "\x72\xc6\x4b\xc6"));
  msg.AddAttribute(Address(STUN_ATTR_MAPPED_ADDRESS, 0x0A000001, 3478));
  StunErrorCodeAttribute* error = StunAttribute::CreateErrorCode();
  error->SetErrorCode(420);
  error->SetReason("x");
  msg.AddAttribute(error);
  msg.AddAttribute(Bytes(STUN_ATTR_DATA, "12345"));
  // The 8 bytes after the message must stay in the buffer untouched by a read. size is the message
  // alone: 20 + 8 + 12 + 9 + 9 = 58.
  const std::string whole = Written(msg) + "trailing";
  const size_t size = whole.size() - 8;

  // n runs from an empty buffer to the whole string. Every n below 58 fails, and each n from 58 on
  // reads the message and leaves exactly n - 58 bytes unread.
  for (size_t n = 0; n <= whole.size(); ++n) {
    talk_base::ByteBuffer buf(whole.data(), n);
    StunMessage read;
    bool ok = read.Read(&buf);
    if (n < size) {
      EXPECT_FALSE(ok) << n;
      continue;
    }
    ASSERT_TRUE(ok) << n;
    EXPECT_EQ(n - size, buf.Length());
    EXPECT_EQ(whole.substr(size, n - size), std::string(buf.Data(), buf.Length()));
    ASSERT_EQ(4u, read.attributes().size());
    EXPECT_EQ(3478, read.GetAddress(STUN_ATTR_MAPPED_ADDRESS)->port());
    EXPECT_EQ(420, read.GetErrorCode()->error_code());
    EXPECT_EQ("12345", read.GetByteString(STUN_ATTR_DATA)->GetString());
    // Writing what was read gives back the original bytes, odd-length values included, so the read
    // lost nothing.
    EXPECT_EQ(Written(msg), Written(read));
  }
}

TEST(StunTest, LengthsAreCheckedBeforeReading) {
  // Only errors are captured: the three failures below are expected to log, and one line is
  // matched at the end.
  LogCapture log(talk_base::LS_ERROR);
  // The header claims 8 bytes of attributes, 4 are there.
  std::string short_body = Unhex("0101" "0008") + kId + Unhex("0006" "0000");
  talk_base::ByteBuffer buf1(short_body.data(), short_body.size());
  StunMessage m1;
  EXPECT_FALSE(m1.Read(&buf1));
  // A failed read leaves no partly read attributes in the message.
  EXPECT_TRUE(m1.attributes().empty());

  // A USERNAME of 8 in a message of 8: it runs past the message into the
  // next bytes of the buffer.
  std::string overrun = Unhex("0101" "0008") + kId + Unhex("0006" "0008") +
                        "userXXXXnextmessage";
  talk_base::ByteBuffer buf2(overrun.data(), overrun.size());
  StunMessage m2;
  // The buffer holds enough bytes, yet the read fails because the attribute must end within the 8
  // bytes the header declares.
  EXPECT_FALSE(m2.Read(&buf2));
  EXPECT_TRUE(m2.attributes().empty());

  // An attribute header cut in two by the message end.
  std::string cut = Unhex("0101" "0002") + kId + Unhex("0006" "0000");
  talk_base::ByteBuffer buf3(cut.data(), cut.size());
  StunMessage m3;
  // A length of 2 cannot hold a 4-byte attribute header, so Read fails instead of taking the
  // header from the bytes after the body.
  EXPECT_FALSE(m3.Read(&buf3));

  std::string text = log.Finish();
  // This text must be among the errors logged by the three reads; which read logs it is not
  // checked.
  EXPECT_NE(std::string::npos, text.find("wrong message length (15 != 11)"))
      << text;
}

TEST(StunTest, OddValuesAreLoggedAndRead) {
  LogCapture log(talk_base::LS_ERROR);
  // An error word of 0x00000800: its low 8 bits are zero and the expectations below show class 0,
  // so the one set bit is logged and otherwise has no effect.
  std::string wire = Unhex("0111" "0008") + kId + Unhex("0009" "0004" "00000800");
  talk_base::ByteBuffer buf(wire.data(), wire.size());
  StunMessage msg;
  ASSERT_TRUE(msg.Read(&buf));
  EXPECT_EQ(0, msg.GetErrorCode()->error_class());
  EXPECT_EQ(0, msg.GetErrorCode()->number());

  // Preferred address with type 3: logged, read.
  std::string prefs = Unhex("0101" "0010") + kId +
                      Unhex("000c" "000c" "00000007" "00011388c0000201");
  talk_base::ByteBuffer buf2(prefs.data(), prefs.size());
  StunMessage msg2;
  ASSERT_TRUE(msg2.Read(&buf2));
  ASSERT_NE(nullptr, msg2.GetTransportPrefs()->address());
  EXPECT_EQ(5000, msg2.GetTransportPrefs()->address()->port());
  // The embedded address carries no type on the wire; the reader gives it
  // STUN_ATTR_SOURCE_ADDRESS.
  EXPECT_EQ(STUN_ATTR_SOURCE_ADDRESS,
            msg2.GetTransportPrefs()->address()->type());

  std::string text = log.Finish();
  EXPECT_NE(std::string::npos, text.find("error-code bits not zero"));
  EXPECT_NE(std::string::npos,
            text.find("transport-preferences imcompatible P and Typ"));
}

TEST(StunTest, AttributeLengthsAddUpWithoutPadding) {
  StunMessage msg;
  msg.AddAttribute(Bytes(STUN_ATTR_DATA, std::string(33, 'd')));
  // 4 + 33, not rounded up to a multiple of 4.
  EXPECT_EQ(37u, msg.length());
  StunTransportPrefsAttribute* prefs = StunAttribute::CreateTransportPrefs();
  prefs->SetPreferenceType(2);
  prefs->SetPreferredAddress(Address(STUN_ATTR_SOURCE_ADDRESS, 1, 2));
  msg.AddAttribute(prefs);
  StunUInt16ListAttribute* unknown = StunAttribute::CreateUnknownAttributes();
  unknown->AddType(0x0014);
  msg.AddAttribute(unknown);
  // The transport preferences take 4 + 4 + 8 = 16, and an unknown-attributes list of one type
  // takes 4 + 2 = 6.
  EXPECT_EQ(37u + 16u + 6u, msg.length());
  std::string bytes = Written(msg);
  EXPECT_EQ(20u + 37u + 16u + 6u, bytes.size());
  // After the header and the 37 data bytes come the preferences attribute and its word, then the
  // embedded address as family 1, port 2, IP 1. Last is type 0x000a with its single listed type,
  // 0x0014.
  EXPECT_EQ("000c" "000c" "00000006" "0001" "0002" "00000001" "000a" "0002" "0014",
            Hex(bytes.substr(20 + 37)));
}

TEST(StunTest, ResponseTypesOfRequests) {
  struct Case {
    // Each known request maps to request + 0x0100 for its response and request + 0x0110 for its
    // error. Other types, here 0x0115 and 0, fall back to the binding response types.
    int request, response, error;
  } cases[] = {
      {STUN_BINDING_REQUEST, 0x0101, 0x0111},
      {STUN_SHARED_SECRET_REQUEST, 0x0102, 0x0112},
      {STUN_ALLOCATE_REQUEST, 0x0103, 0x0113},
      {STUN_SEND_REQUEST, 0x0104, 0x0114},
      {0x0115, 0x0101, 0x0111},
      {0, 0x0101, 0x0111},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.response, GetStunResponseType(c.request)) << c.request;
    EXPECT_EQ(c.error, GetStunErrorResponseType(c.request)) << c.request;
  }
}

TEST(StunDeathTest, ProgrammingErrorsStop) {
  StunMessage msg;
  // A transaction ID that is not 16 bytes aborts, with a message naming the method.
  EXPECT_DEATH(msg.SetTransactionID("short"), "SetTransactionID");
  // GetAddress accepts only address attribute types.
  EXPECT_DEATH(msg.GetAddress(STUN_ATTR_USERNAME), "GetAddress");
  // CreateUInt32 rejects a type whose attribute is not a 32-bit integer.
  EXPECT_DEATH(StunAttribute::CreateUInt32(STUN_ATTR_DATA), "CreateUInt32");
  StunUInt32Attribute bits(STUN_ATTR_OPTIONS);
  // Bit 31 is the top bit of value(), so setting it gives 0x80000000; bit 32 is out of range and
  // aborts.
  bits.SetBit(31, true);
  EXPECT_TRUE(bits.GetBit(31));
  EXPECT_EQ(0x80000000u, bits.value());
  EXPECT_DEATH(bits.SetBit(32, true), "SetBit");
}

}  // namespace
}  // namespace cricket
