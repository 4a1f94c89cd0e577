/*
 * Encodes and decodes the desktop server's protocol messages byte for byte, out of the byte
 * helpers at the top, which put and get 16- and 32-bit words in either byte order at fixed
 * offsets. The builders zero their whole buffer first, so every byte they do not set goes out as
 * zero. The length-taking parsers check the length before reading and return false instead. The
 * two server information parsers both end in server_info_from_reply. Authentication runs
 * build_auth_request, then parse_auth_response on the reply's body, then apply_auth_response onto
 * the session's record; nothing is kept between calls.
 */
#include "viewer/lan_protocol.h"

#include <string.h>

#include "platform/log.h"

VEXA_FILE_LOGGER("lan_protocol")

namespace lan_protocol {

void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The bytes 0x12 0x34 give 0x1234 here and 0x3412 through get_le16.
uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t get_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }

uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[1]) << 8 | p[0];
}

void write_msg_hdr(uint8_t* out, const msg_hdr& hdr) {
  put_be16(out, hdr.type);
  put_be16(out + 2, hdr.length);
}

msg_hdr read_msg_hdr(const uint8_t* in) { return msg_hdr{get_be16(in), get_be16(in + 2)}; }

// The header announces an 8-byte body (bytes 4 to 11): bytes 8 and 9 carry 7 big-endian, byte 10
// is 1, and the rest stays zero from the memset.
void build_probe_msg(uint8_t out[kProbeMsgSize]) {
  memset(out, 0, kProbeMsgSize);
  write_msg_hdr(out, msg_hdr{kTypeProbe, 8});
  put_be16(out + 8, 7);
  out[10] = 1;
}

// Each byte becomes two digits, high nibble first (0xA5 gives "a5"), so uid needs 33 bytes with
// the terminator.
void identity_to_uid(const uint8_t raw[16], char uid[33]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    uid[2 * i] = kHex[raw[i] >> 4];
    uid[2 * i + 1] = kHex[raw[i] & 0x0F];
  }
  uid[32] = '\0';
}

namespace {

// Offsets inside the reply body, not the whole message: a 64-byte name from byte 8, and the flags
// byte at 6.
constexpr size_t kNameOffset = 8;
constexpr size_t kNameSize = 64;
constexpr size_t kFlagsOffset = 6;

// Fills only as far as the extension reaches: 16 bytes give the uid, 18 add the big-endian
// netdevtype at 16, and 24 add the six mac bytes at 18. Fields past a short extension keep the
// zero from the record's reset.
void fill_extension(const uint8_t* ext, size_t ext_len, _server_info* out) {
  if (ext_len >= 16) {
    identity_to_uid(ext, out->uid);
  }
  if (ext_len >= 18) out->netdevtype = get_be16(ext + 16);
  if (ext_len >= 24) memcpy(out->mac, ext + 18, 6);
}

}  // namespace

// Byte 6 is read only when the body is longer than 6 bytes; a shorter body counts as having no
// extension.
bool server_info_has_extension(const uint8_t* body, size_t body_len) {
  return body_len > kFlagsOffset && (body[kFlagsOffset] & 0x01) != 0;
}

bool server_info_from_reply(const uint8_t* body, size_t body_len, const uint8_t* ext,
                            size_t ext_len, const char* addr, _server_info* out) {
  // The body must hold the whole name (at least 72 bytes) and be at most 196; on either refusal
  // *out is left as it was, because the reset comes after these checks.
  if (body_len < kNameOffset + kNameSize || body_len > kServerInfoBodyMax) return false;
  if (ext_len > kServerInfoExtMax) return false;
  *out = _server_info();
  // The name field need not carry its own terminator, so it is copied into a buffer one byte
  // longer and terminated there.
  char name[kNameSize + 1];
  memcpy(name, body + kNameOffset, kNameSize);
  name[kNameSize] = '\0';
  SERVER_INFO_SET_TEXT(out->name, name);
  SERVER_INFO_SET_TEXT(out->addr, addr);
  if (ext) fill_extension(ext, ext_len, out);
  return true;
}

bool server_info_from_datagram(const uint8_t* data, size_t len, const char* addr,
                               _server_info* out) {
  // Datagram layout: 4-byte header, 72-byte body, 4 unread bytes, then the extension: 136 - (4 +
  // 72 + 4) = 56 bytes, enough for uid, netdevtype and mac.
  constexpr size_t kBody = 72;
  if (len != static_cast<size_t>(kUdpServerInfoSize)) return false;
  const uint8_t* body = data + kMsgHdrSize;
  const uint8_t* ext = body + kBody + 4;
  return server_info_from_reply(body, kBody, ext, kUdpServerInfoSize - (kMsgHdrSize + kBody + 4),
                                addr, out);
}

// Thread number 0 gives 0x04, 1 (or any other nonzero) 0x14, and 2 gives 0x94.
uint32_t lan_auth_flags(int32_t thread_number) {
  uint32_t flags = 0x04;
  if (thread_number != 0) flags |= 0x10;
  if (thread_number == 2) flags |= 0x80;
  return flags;
}

// Three channels give 0x0010010C; four give 0x0010011C.
uint32_t cloud_auth_flags(bool four_channels) {
  uint32_t flags = 0x0010010C;
  if (four_channels) flags |= 0x10;
  return flags;
}

// Width and height are cut to 16 bits. Byte 38 is 1 only when both are 0. The six bytes at 40
// include the string's terminator.
void build_auth_request(const _server_info& server, uint32_t flags, uint8_t out[kAuthMsgSize]) {
  memset(out, 0, kAuthMsgSize);
  write_msg_hdr(out, msg_hdr{kTypeAuth, static_cast<uint16_t>(kAuthBodySize)});
  memcpy(out + 4, server.pwd, 20);
  put_be16(out + 24, static_cast<uint16_t>(server.width));
  put_be16(out + 26, static_cast<uint16_t>(server.height));
  put_be32(out + 28, flags);
  put_be16(out + 36, 7);
  out[38] = (server.width == 0 && server.height == 0) ? 1 : 0;
  out[39] = server.best_resolution ? 1 : 0;
  memcpy(out + 40, "zedID", 6);
}

// The 40-byte minimum keeps the resolution word (body 36 to 39) inside what was received; a body
// over 196 bytes is also refused.
bool parse_auth_response(const uint8_t* body, size_t body_len, auth_response* out) {
  if (body_len < kAuthResponseMinBody || body_len > static_cast<size_t>(kAuthBodySize)) {
    return false;
  }
  // Body offsets: the message offsets less the 4-byte header.
  out->status = body[0];
  out->cloud_flags = body[1];
  out->server_type = get_be16(body + 2);
  out->capabilities = get_be32(body + 24);
  out->version1 = get_be32(body + 28);
  out->version2 = get_be32(body + 32);
  out->resolution = get_be32(body + 36);
  return true;
}

// The same body offsets as parse_auth_response, so a built response parses back to the same
// fields.
void build_auth_response(const auth_response& resp, uint8_t out[kAuthMsgSize]) {
  memset(out, 0, kAuthMsgSize);
  write_msg_hdr(out, msg_hdr{kTypeReply, static_cast<uint16_t>(kAuthBodySize)});
  uint8_t* body = out + kMsgHdrSize;
  body[0] = resp.status;
  body[1] = resp.cloud_flags;
  put_be16(body + 2, resp.server_type);
  put_be32(body + 24, resp.capabilities);
  put_be32(body + 28, resp.version1);
  put_be32(body + 32, resp.version2);
  put_be32(body + 36, resp.resolution);
}

// For example, status 9 becomes kConnectFailed (7).
int auth_status_result(uint8_t status) { return status <= 6 ? status : kConnectFailed; }

const char* auth_status_text(uint8_t status, bool cloud) {
  switch (status) {
    case 0:
      return cloud ? "control_manager_wan::do_wan_auth authentication success"
                   : "control_manager_lan::do_lan_auth authentication success";
    case 1: return "Authentication failed: bad password";
    case 2: return "Authentication failed: server busy";
    case 3: return "Authentication failed: feat not support";
    case 4: return "Authentication failed: plugin not requirement";
    case 5: return "Authentication failed: there is no camera";
    case 6: return "Authentication failed: camera busy";
    default: return "Authentication failed: unknown reason";
  }
}

// Takes the low byte of each 16-bit half of both words: w1 = 0x00020000 and w2 = 0x00000004 give
// 0x02000004, a version server_version_needs_upgrade reports.
uint32_t server_version_from(uint32_t w1, uint32_t w2) {
  return ((w1 >> 16) & 0xFF) << 24 | (w1 & 0xFF) << 16 | ((w2 >> 16) & 0xFF) << 8 | (w2 & 0xFF);
}

bool server_version_needs_upgrade(uint32_t version) {
  return version == 0x02000004 || version == 0x02000006;
}

// Capability bits only set flags; a flag the record already has is never cleared here. Thread
// number is always rewritten: 2 with dual-thread encoding, else 1.
void apply_auth_response(const auth_response& resp, bool cloud, _server_info* server) {
  const uint32_t caps = resp.capabilities;
  if (caps & kCapAvSync) {
    server->av_sync = 1;
    log_print(1, cloud ? "control_manager_wan::do_wan_auth enable av sync"
                       : "control_manager_lan::do_lan_auth enable av sync");
  }
  if (caps & kCapUnicodeKey) {
    server->unicode_key = 1;
    log_print(1, cloud ? "control_manager_wan::do_wan_auth enable unicode key"
                       : "control_manager_lan::do_lan_auth enable unicode key");
  }
  if (caps & kCapCmdChannel) {
    server->cmd_channel = 1;
    log_print(1, cloud ? "control_manager::do_wan_auth enable command channel"
                       : "control_manager::do_lan_auth enable command channel");
  }
  if (caps & kCapDataChannel) {
    server->data_channel = 1;
    log_print(1, cloud ? "control_manager::do_wan_auth enable data channel"
                       : "control_manager::do_lan_auth enable data channel");
  }
  if (caps & kCapDualThread) {
    server->dual_thread_encode = 1;
    server->thread_number = 2;
    log_print(1, cloud ? "control_manager::do_wan_auth enable vido dual thread encode"
                       : "control_manager::do_lan_auth enable vido dual thread encode");
  } else {
    server->thread_number = 1;
  }
  // A resolution word of 0x07800438 gives 1920 x 1080; a zero word leaves the record's size as it
  // was.
  if (resp.resolution != 0) {
    server->width = static_cast<int32_t>(resp.resolution >> 16);
    server->height = static_cast<int32_t>(resp.resolution & 0xFFFF);
    log_print(1,
              cloud ? "control_manager_wan::do_wan_auth server resolution: %dx%d"
                    : "control_manager_lan::do_lan_auth server resolution: %dx%d",
              server->width, server->height);
  }
  server->server_version = server_version_from(resp.version1, resp.version2);
  server->server_type = resp.server_type;
}

// Big-endian: the sample rate in bytes 0 to 3, bits per sample at 4, frame size at 6.
lan_audio_format parse_lan_audio_format(const uint8_t in[kLanAudioFormatSize]) {
  return lan_audio_format{get_be32(in), get_be16(in + 4), get_be16(in + 6)};
}

void build_lan_audio_format(const lan_audio_format& fmt, uint8_t out[kLanAudioFormatSize]) {
  put_be32(out, fmt.sample_rate);
  put_be16(out + 4, fmt.bits_per_sample);
  put_be16(out + 6, fmt.frame_size);
}

// Five little-endian words in struct order. The present word is not checked here.
cloud_audio_format parse_cloud_audio_format(const uint8_t in[kCloudAudioFormatSize]) {
  return cloud_audio_format{get_le32(in), get_le32(in + 4), get_le32(in + 8), get_le32(in + 12),
                            get_le32(in + 16)};
}

void build_cloud_audio_format(const cloud_audio_format& fmt, uint8_t out[kCloudAudioFormatSize]) {
  put_le32(out, fmt.reserved);
  put_le32(out + 4, fmt.present);
  put_le32(out + 8, fmt.sample_rate);
  put_le32(out + 12, fmt.bits_per_sample);
  put_le32(out + 16, fmt.frame_size);
}

video_message_header parse_video_message_header(const uint8_t in[kVideoMessageHeaderSize]) {
  return video_message_header{get_le32(in), get_le32(in + 4)};
}

// The memset also zeroes the eight trailing bytes that the viewer does not read.
void build_video_message_header(const video_message_header& hdr,
                                uint8_t out[kVideoMessageHeaderSize]) {
  memset(out, 0, kVideoMessageHeaderSize);
  put_le32(out, hdr.sequence);
  put_le32(out + 4, hdr.length);
}

void encode_control_msg(const control_msg& msg, uint8_t out[kControlMsgSize]) {
  put_le32(out, msg.type);
  put_le32(out + 4, msg.wparam);
  put_le32(out + 8, msg.lparam);
}

control_msg decode_control_msg(const uint8_t in[kControlMsgSize]) {
  return control_msg{get_le32(in), get_le32(in + 4), get_le32(in + 8)};
}

namespace {

// Bytes 0 and 1 stay zero; cmd_msg_is_ping requires that of a ping.
void start_cmd(uint16_t sub_type, uint8_t out[kCmdMsgSize]) {
  memset(out, 0, kCmdMsgSize);
  put_le16(out + 2, sub_type);
}

}  // namespace

void build_cmd_sync(uint8_t out[kCmdMsgSize]) { start_cmd(kCmdSync, out); }

void build_cmd_ping(uint32_t ms, uint32_t rtt, uint8_t out[kCmdMsgSize]) {
  start_cmd(kCmdPing, out);
  put_le32(out + 12, ms);
  put_le32(out + 16, rtt);
}

// A zero rate is sent as 30. Note the order: a goes at offset 8 and b at offset 4.
void build_cmd_frame_rate(uint32_t a, uint32_t b, uint8_t out[kCmdMsgSize]) {
  start_cmd(kCmdFrameRate, out);
  put_le32(out + 8, a ? a : 30);
  put_le32(out + 4, b ? b : 30);
}

// The word is inverted: on sends 0 and off sends 1.
void build_cmd_switch(bool on, uint8_t out[kCmdMsgSize]) {
  start_cmd(kCmdSwitch, out);
  put_le32(out + 4, on ? 0 : 1);
}

uint16_t cmd_msg_sub_type(const uint8_t in[kCmdMsgSize]) { return get_le16(in + 2); }

// Checks both the zero first 16-bit word and sub type kCmdPing, so a message with nonzero leading
// bytes is not taken for a ping.
bool cmd_msg_is_ping(const uint8_t in[kCmdMsgSize]) {
  return get_le16(in) == 0 && cmd_msg_sub_type(in) == kCmdPing;
}

// Offset 12 is where build_cmd_ping puts ms.
uint32_t cmd_ping_stamp(const uint8_t in[kCmdMsgSize]) { return get_le32(in + 12); }

}  // namespace lan_protocol
