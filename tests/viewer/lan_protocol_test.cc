/*
 * Checks the byte layouts of the LAN and cloud protocol helpers. Builders (auth request, probe,
 * command, control and audio format messages) are compared byte for byte with expected arrays.
 * Parsers (auth response, server info reply and datagram) are fed bodies assembled with put_be16
 * and put_be32 at the offsets they are expected to read. Apply helpers are checked by the record
 * fields they change.
 */
#include "viewer/lan_protocol.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using namespace lan_protocol;

// SHA-1 of "password".
const uint8_t kDigest[20] = {0x5b, 0xaa, 0x61, 0xe4, 0xc9, 0xb9, 0x3f, 0x3f, 0x06, 0x82,
                             0x25, 0x0b, 0x6c, 0xf8, 0x33, 0x1b, 0x7e, 0xe6, 0x8f, 0xd8};

// Builds a zero-initialised record holding the loopback address, the digest as the password, and
// the requested size and thread count; each test then overrides fields as needed.
_server_info lan_record(int width, int height, int threads) {
  _server_info info{};
  SERVER_INFO_SET_TEXT(info.addr, "127.0.0.1");
  memcpy(info.pwd, kDigest, sizeof(kDigest));
  info.width = width;
  info.height = height;
  info.thread_number = threads;
  return info;
}

// The whole message must match. The expected vector starts as zeros, so every byte not placed
// below must stay zero.
TEST(LanProtocol, AuthRequestBytesForKnownDigest) {
  uint8_t msg[kAuthMsgSize];
  build_auth_request(lan_record(1024, 768, 2), lan_auth_flags(2), msg);

  std::vector<uint8_t> expected(kAuthMsgSize, 0);
  const uint8_t head[] = {0x00, 0x02, 0x00, 0xc4};
  memcpy(&expected[0], head, 4);
  memcpy(&expected[4], kDigest, 20);
  // From offset 24: width and height as big-endian 16-bit values, flags at 28, a zero word at 32,
  // the value 7 at 36-37, the zero-size byte at 38, the best byte at 39, then the text.
  const uint8_t tail[] = {0x04, 0x00, 0x03, 0x00,  // 1024 x 768
                          0x00, 0x00, 0x00, 0x94,  // flags
                          0x00, 0x00, 0x00, 0x00,  // zero word
                          0x00, 0x07, 0x00, 0x00,  // 7, no best/zero-size flags
                          'z',  'e',  'd',  'I',  'D', 0x00};
  memcpy(&expected[24], tail, sizeof(tail));
  EXPECT_EQ(expected, std::vector<uint8_t>(msg, msg + kAuthMsgSize));
}

// lan_auth_flags gives 0x94 for 2 threads, 0x14 for 1 and 0x04 for 0. Only the 0 x 0 row with
// best_resolution set has both bytes 38 and 39 at 1; width 0 alone with best_resolution unset
// leaves them 0.
TEST(LanProtocol, AuthRequestFlagsAndSizeBytes) {
  struct row {
    int width, height, threads;
    bool best;
    uint32_t flags;
    uint8_t zero_size, best_byte;
  } rows[] = {
      {1024, 768, 2, false, 0x94, 0, 0},
      {1024, 768, 1, false, 0x14, 0, 0},
      {1024, 768, 0, false, 0x04, 0, 0},
      {0, 0, 2, true, 0x94, 1, 1},
      {0, 768, 2, false, 0x94, 0, 0},
      {0x12345, 0x10300, 1, false, 0x14, 0, 0},  // low 16 bits only
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.width);
    _server_info info = lan_record(r.width, r.height, r.threads);
    info.best_resolution = r.best;
    uint8_t msg[kAuthMsgSize];
    build_auth_request(info, lan_auth_flags(r.threads), msg);
    // Width 0x12345 is written as 0x2345, since only the low 16 bits reach offsets 24 and 26.
    EXPECT_EQ(r.flags, get_be32(msg + 28));
    EXPECT_EQ(static_cast<uint16_t>(r.width), get_be16(msg + 24));
    EXPECT_EQ(static_cast<uint16_t>(r.height), get_be16(msg + 26));
    EXPECT_EQ(r.zero_size, msg[38]);
    EXPECT_EQ(r.best_byte, msg[39]);
  }
  // The cloud flags differ from each other only by 0x10, which the true argument adds.
  EXPECT_EQ(0x0010010Cu, cloud_auth_flags(false));
  EXPECT_EQ(0x0010011Cu, cloud_auth_flags(true));
}

TEST(LanProtocol, ProbeMessageBytes) {
  uint8_t msg[kProbeMsgSize];
  build_probe_msg(msg);
  const uint8_t expected[] = {0x00, 0x01, 0x00, 0x08, 0, 0, 0, 0, 0x00, 0x07, 0x01, 0x00};
  EXPECT_EQ(0, memcmp(expected, msg, sizeof(expected)));
}

// Fills the body with 0xEE so a parse that reads any offset other than these (status at 0, type at
// 2, caps at 24, the version halves at 28 and 32, resolution at 36) yields noise and fails the
// test.
std::vector<uint8_t> auth_body(uint8_t status, uint32_t caps, uint32_t w1, uint32_t w2,
                               uint32_t resolution, uint16_t type = 3) {
  std::vector<uint8_t> body(kAuthBodySize, 0xEE);  // not-interpreted bytes are noise
  body[0] = status;
  body[1] = 0;
  put_be16(&body[2], type);
  put_be32(&body[24], caps);
  put_be32(&body[28], w1);
  put_be32(&body[32], w2);
  put_be32(&body[36], resolution);
  return body;
}

// Status bytes 0 to 6 map to themselves, and every higher byte maps to 7 with the unknown-reason
// text. The boolean picks the WAN success text over the LAN one.
TEST(LanProtocol, StatusByteToResultAndLogText) {
  struct row {
    uint8_t status;
    int result;
    const char* text;
  } rows[] = {
      {0, 0, "control_manager_lan::do_lan_auth authentication success"},
      {1, 1, "Authentication failed: bad password"},
      {2, 2, "Authentication failed: server busy"},
      {3, 3, "Authentication failed: feat not support"},
      {4, 4, "Authentication failed: plugin not requirement"},
      {5, 5, "Authentication failed: there is no camera"},
      {6, 6, "Authentication failed: camera busy"},
      {7, 7, "Authentication failed: unknown reason"},
      {9, 7, "Authentication failed: unknown reason"},
      {255, 7, "Authentication failed: unknown reason"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.result, auth_status_result(r.status)) << int(r.status);
    EXPECT_STREQ(r.text, auth_status_text(r.status, false)) << int(r.status);
  }
  EXPECT_STREQ("control_manager_wan::do_wan_auth authentication success",
               auth_status_text(0, true));
}

// Lengths from kAuthResponseMinBody up to the full body parse, anything shorter fails, and one
// byte beyond the full body is rejected too.
TEST(LanProtocol, AuthResponseEveryPrefix) {
  const std::vector<uint8_t> body = auth_body(0, 0x96, 0x00020000, 4, 0);
  for (size_t len = 0; len <= body.size(); ++len) {
    auth_response resp;
    EXPECT_EQ(len >= kAuthResponseMinBody, parse_auth_response(body.data(), len, &resp)) << len;
  }
  std::vector<uint8_t> longer = body;
  longer.push_back(0);
  auth_response resp;
  EXPECT_FALSE(parse_auth_response(longer.data(), longer.size(), &resp));
}

// Without the 0x80 cap the thread count drops to 1 even when 2 were asked, and with it the count
// becomes 2 and dual encode turns on even when 1 was asked. A resolution of 0 keeps 800 x 600,
// while a nonzero value is width << 16 | height. Caps 0x02 | 0x04 | 0x10 | 0x20 turn on the four
// channel and key flags; 0x01, 0x08, 0x40 and 0x100 turn on none.
TEST(LanProtocol, ApplyAcceptedResponse) {
  struct row {
    uint32_t caps;
    int threads_asked;
    uint32_t resolution;
    int threads, width, height;
    uint8_t av_sync, unicode, cmd, data, dual;
  } rows[] = {
      {0x00, 2, 0, 1, 800, 600, 0, 0, 0, 0, 0},
      {0x00, 1, 0, 1, 800, 600, 0, 0, 0, 0, 0},
      {0x80, 1, 0, 2, 800, 600, 0, 0, 0, 0, 1},
      {0x02 | 0x04 | 0x10 | 0x20 | 0x80, 2, (1024u << 16) | 768, 2, 1024, 768, 1, 1, 1, 1, 1},
      {0x01 | 0x08 | 0x40 | 0x100, 2, (1280u << 16) | 720, 1, 1280, 720, 0, 0, 0, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.caps);
    _server_info info = lan_record(800, 600, r.threads_asked);
    auth_response resp;
    std::vector<uint8_t> body = auth_body(0, r.caps, 0x00020000, 0x00000006, r.resolution, 5);
    ASSERT_TRUE(parse_auth_response(body.data(), body.size(), &resp));
    apply_auth_response(resp, false, &info);
    EXPECT_EQ(r.threads, info.thread_number);
    EXPECT_EQ(r.width, info.width);
    EXPECT_EQ(r.height, info.height);
    EXPECT_EQ(r.av_sync, info.av_sync);
    EXPECT_EQ(r.unicode, info.unicode_key);
    EXPECT_EQ(r.cmd, info.cmd_channel);
    EXPECT_EQ(r.data, info.data_channel);
    EXPECT_EQ(r.dual, info.dual_thread_encode);
    // The version halves 0x00020000 and 6 pack to 0x02000006, and the type 5 comes from bytes 2
    // and 3.
    EXPECT_EQ(0x02000006u, info.server_version);
    EXPECT_EQ(5, info.server_type);
  }
}

// Each 16-bit half contributes its low byte in order. For 0xAB34CD12 and 0xEF78AA56 that gives
// 0x34, 0x12, 0x78, 0x56, hence 0x34127856.
TEST(LanProtocol, ServerVersionPacking) {
  EXPECT_EQ(0x02000004u, server_version_from(0x00020000, 0x00000004));
  EXPECT_EQ(0x02000006u, server_version_from(0x00020000, 0x00000006));
  // Only the low byte of each half counts.
  EXPECT_EQ(0x34127856u, server_version_from(0xAB34CD12, 0xEF78AA56));
  EXPECT_TRUE(server_version_needs_upgrade(0x02000004));
  EXPECT_TRUE(server_version_needs_upgrade(0x02000006));
  EXPECT_FALSE(server_version_needs_upgrade(0x02000005));
}

// Lays out an info body: byte 6 flags an extension, and the name starts at offset 8, with the
// default 72 bytes leaving it 64 bytes.
std::vector<uint8_t> info_body(const char* name, bool ext_flag, size_t size = 72) {
  std::vector<uint8_t> body(size, 0);
  body[6] = ext_flag ? 0x01 : 0x00;
  memcpy(&body[8], name, strlen(name));
  return body;
}

// The uid is the lowercase hex of the first 16 extension bytes, netdevtype is big-endian at 16,
// and the MAC occupies 18 to 23.
TEST(LanProtocol, ServerInfoFromReply) {
  std::vector<uint8_t> ext(24, 0);
  ext[0] = 0x0A;
  ext[1] = 0xFF;
  ext[15] = 0x01;
  put_be16(&ext[16], 0x0102);
  const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  memcpy(&ext[18], mac, 6);

  // The record is not initialised here, so the later checks on port and has_uid expect the parse
  // to set them to 0.
  _server_info info;
  std::vector<uint8_t> body = info_body("DESKTOP-1", true);
  ASSERT_TRUE(server_info_has_extension(body.data(), body.size()));
  ASSERT_TRUE(server_info_from_reply(body.data(), body.size(), ext.data(), ext.size(),
                                     "10.0.0.7", &info));
  EXPECT_STREQ("DESKTOP-1", info.name);
  EXPECT_STREQ("10.0.0.7", info.addr);
  EXPECT_STREQ("0aff0000000000000000000000000001", info.uid);
  EXPECT_EQ(0x0102, info.netdevtype);
  EXPECT_EQ(0, memcmp(mac, info.mac, 6));
  EXPECT_EQ(0, info.port);
  EXPECT_EQ(0, info.has_uid);

  body = info_body("PLAIN", false);
  EXPECT_FALSE(server_info_has_extension(body.data(), body.size()));
  ASSERT_TRUE(server_info_from_reply(body.data(), body.size(), nullptr, 0, "10.0.0.8", &info));
  EXPECT_STREQ("PLAIN", info.name);
  EXPECT_STREQ("", info.uid);

  // A name filling all 64 bytes is cut to fit the field.
  std::string full(64, 'N');
  body = info_body(full.c_str(), false);
  ASSERT_TRUE(server_info_from_reply(body.data(), body.size(), nullptr, 0, "1.2.3.4", &info));
  EXPECT_EQ(std::string(63, 'N'), info.name);

  // Too short to hold the name, or oversized parts: no record.
  body = info_body("X", false, 71);
  EXPECT_FALSE(server_info_from_reply(body.data(), body.size(), nullptr, 0, "1.2.3.4", &info));
  body = info_body("X", false, 197);
  EXPECT_FALSE(server_info_from_reply(body.data(), body.size(), nullptr, 0, "1.2.3.4", &info));
  std::vector<uint8_t> big_ext(121, 0);
  body = info_body("X", true);
  EXPECT_FALSE(server_info_from_reply(body.data(), body.size(), big_ext.data(), big_ext.size(),
                                      "1.2.3.4", &info));
}

// The datagram is a 4-byte header declaring 72, the 72-byte info body, a big-endian 56, then the
// extension, whose first byte 0xAB starts the uid.
TEST(LanProtocol, ServerInfoFromDatagram) {
  std::vector<uint8_t> datagram(kUdpServerInfoSize, 0);
  write_msg_hdr(datagram.data(), msg_hdr{0, 72});
  memcpy(&datagram[4 + 8], "UDPHOST", 7);
  put_be32(&datagram[4 + 72], 56);
  datagram[4 + 72 + 4] = 0xAB;  // flag bit clear: the extension counts anyway
  _server_info info;
  ASSERT_TRUE(server_info_from_datagram(datagram.data(), datagram.size(), "192.168.1.9", &info));
  EXPECT_STREQ("UDPHOST", info.name);
  EXPECT_EQ(0, strncmp("ab00", info.uid, 4));
  // 135 bytes is too short for a datagram and must yield no record.
  EXPECT_FALSE(server_info_from_datagram(datagram.data(), 135, "192.168.1.9", &info));
}

TEST(LanProtocol, CommandMessages) {
  uint8_t msg[kCmdMsgSize];
  std::vector<uint8_t> zero(kCmdMsgSize, 0);

  // Zero arguments fall back to 30 for both values. Otherwise the first argument lands
  // little-endian at offset 8 and the second at offset 4.
  build_cmd_frame_rate(0, 0, msg);
  EXPECT_EQ(kCmdFrameRate, cmd_msg_sub_type(msg));
  EXPECT_EQ(30u, get_le32(msg + 4));
  EXPECT_EQ(30u, get_le32(msg + 8));
  build_cmd_frame_rate(25, 12, msg);
  EXPECT_EQ(25u, get_le32(msg + 8));
  EXPECT_EQ(12u, get_le32(msg + 4));

  // The switch value is inverted: true writes 0 and false writes 1.
  build_cmd_switch(true, msg);
  EXPECT_EQ(kCmdSwitch, cmd_msg_sub_type(msg));
  EXPECT_EQ(0u, get_le32(msg + 4));
  build_cmd_switch(false, msg);
  EXPECT_EQ(1u, get_le32(msg + 4));

  // The stamp is stored little-endian at 12 and the second value at 16.
  build_cmd_ping(0x01020304, 120, msg);
  EXPECT_TRUE(cmd_msg_is_ping(msg));
  EXPECT_EQ(0x04, msg[12]);  // little-endian
  EXPECT_EQ(0x01020304u, cmd_ping_stamp(msg));
  EXPECT_EQ(120u, get_le32(msg + 16));
  // Everything not listed stays zero.
  msg[2] = 0;
  memset(msg + 12, 0, 8);
  EXPECT_EQ(zero, std::vector<uint8_t>(msg, msg + kCmdMsgSize));

  // A sync message is all zeros, so its sub type reads as 0 and it is not taken for a ping.
  build_cmd_sync(msg);
  EXPECT_EQ(zero, std::vector<uint8_t>(msg, msg + kCmdMsgSize));
  EXPECT_FALSE(cmd_msg_is_ping(msg));
}

TEST(LanProtocol, ControlMessageAndAudioFormatByteOrders) {
  uint8_t raw[kControlMsgSize];
  // The type is stored little-endian in bytes 0 and 1, wparam little-endian at 4, and the last
  // field at 8; decoding restores both.
  encode_control_msg(control_msg{0x500, 0x12340001, 7}, raw);
  const uint8_t expected[] = {0x00, 0x05, 0, 0, 0x01, 0x00, 0x34, 0x12, 7, 0, 0, 0};
  EXPECT_EQ(0, memcmp(expected, raw, sizeof(expected)));
  control_msg back = decode_control_msg(raw);
  EXPECT_EQ(0x500u, back.type);
  EXPECT_EQ(0x12340001u, back.wparam);

  // The audio format is big-endian: 0xBB80 at 2 gives 48000, 0x0010 at 4 gives 16 and 0x01E0 at 6
  // gives 480. Rebuilding must reproduce all 8 bytes.
  const uint8_t fmt_raw[] = {0x00, 0x00, 0xBB, 0x80, 0x00, 0x10, 0x01, 0xE0};
  lan_audio_format fmt = parse_lan_audio_format(fmt_raw);
  EXPECT_EQ(48000u, fmt.sample_rate);
  EXPECT_EQ(16, fmt.bits_per_sample);
  EXPECT_EQ(480, fmt.frame_size);
  uint8_t out[kLanAudioFormatSize];
  build_lan_audio_format(fmt, out);
  EXPECT_EQ(0, memcmp(fmt_raw, out, sizeof(out)));
}

}  // namespace
