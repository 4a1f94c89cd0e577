// The messages of the desktop server's protocol: built and parsed here, byte
// for byte, for the LAN session manager, the reachability probe, the cloud
// session manager and the test desktop server.
//
// Two byte orders are in use and must not be mixed up: the message header,
// the probe, the server information reply, the authentication exchange and
// the LAN audio format are big-endian; the media packet headers, the
// acknowledgement words, control and command messages, the cloud audio
// format and the cloud video message header are little-endian.
#ifndef VIEWER_LAN_PROTOCOL_H_
#define VIEWER_LAN_PROTOCOL_H_

#include <stddef.h>
#include <stdint.h>

#include "viewer/server_info.h"

namespace lan_protocol {

constexpr int kMsgHdrSize = 4;
constexpr int kProbeMsgSize = 12;
constexpr int kAuthMsgSize = 200;
constexpr int kAuthBodySize = kAuthMsgSize - kMsgHdrSize;  // 196
constexpr int kServerInfoBodyMax = 196;
constexpr int kServerInfoExtMax = 120;
constexpr int kUdpServerInfoSize = 136;
constexpr int kLanAudioFormatSize = 8;
constexpr int kCloudAudioFormatSize = 20;
constexpr int kControlMsgSize = 12;
constexpr int kCmdMsgSize = 64;
constexpr int kVideoMessageHeaderSize = 16;

// Message header types.
constexpr uint16_t kTypeReply = 0;
constexpr uint16_t kTypeProbe = 1;
constexpr uint16_t kTypeAuth = 2;

// Capability word bits of the authentication response.
constexpr uint32_t kCapAvSync = 0x02;
constexpr uint32_t kCapUnicodeKey = 0x04;
constexpr uint32_t kCapCmdChannel = 0x10;
constexpr uint32_t kCapDataChannel = 0x20;
constexpr uint32_t kCapDualThread = 0x80;

// Video acknowledgement words.
constexpr uint32_t kAckFirst = 0x12340001;
constexpr uint32_t kAckPlain = 0x12340000;
constexpr uint32_t kAckScale = 0x12340010;
constexpr uint32_t kAckSwitch = 0x12340020;

// Control message type of the cloud form's video acknowledgement.
constexpr uint32_t kControlVideoAck = 0x500;

// Cloud flags byte of the authentication response.
constexpr uint8_t kCloudEncryptControl = 0x01;
constexpr uint8_t kCloudOption = 0x02;
constexpr uint8_t kCloudAudioEncrypted = 0x04;
constexpr uint8_t kCloudTwoFramesPerPacket = 0x08;

// Command message sub types.
constexpr uint16_t kCmdSync = 0;
constexpr uint16_t kCmdPing = 1;
constexpr uint16_t kCmdFrameRate = 2;
constexpr uint16_t kCmdSwitch = 3;

// The authentication response's status byte that accepts the viewer.
constexpr uint8_t kAuthAccepted = 0;
// connect_status of every failure that is not a rejection by the server.
constexpr int kConnectFailed = 7;

// Byte helpers.
void put_be16(uint8_t* p, uint16_t v);
void put_be32(uint8_t* p, uint32_t v);
void put_le16(uint8_t* p, uint16_t v);
void put_le32(uint8_t* p, uint32_t v);
uint16_t get_be16(const uint8_t* p);
uint32_t get_be32(const uint8_t* p);
uint16_t get_le16(const uint8_t* p);
uint32_t get_le32(const uint8_t* p);

struct msg_hdr {
  uint16_t type;
  uint16_t length;  // body bytes after the header
};
void write_msg_hdr(uint8_t* out, const msg_hdr& hdr);
msg_hdr read_msg_hdr(const uint8_t* in);

// The 12-byte probe that asks a desktop server for its server information.
void build_probe_msg(uint8_t out[kProbeMsgSize]);

// A record from a server information reply (TCP form). The body is the
// announced body after the header; ext/ext_len the extension (null when the
// reply has none). Only name, addr and, with an extension, uid, mac and
// netdevtype are set; everything else is zero. False (and no record) when
// the body is too short to hold the name or the parts are oversized.
bool server_info_from_reply(const uint8_t* body, size_t body_len, const uint8_t* ext,
                            size_t ext_len, const char* addr, _server_info* out);
// The flag bit of the reply body that announces an extension.
bool server_info_has_extension(const uint8_t* body, size_t body_len);
// The UDP form of discovery: exactly 136 bytes with the extension always present.
bool server_info_from_datagram(const uint8_t* data, size_t len, const char* addr,
                               _server_info* out);
// The 16 raw identity bytes as 32 lower-case hexadecimal digits.
void identity_to_uid(const uint8_t raw[16], char uid[33]);

// Request flags of the authentication.
uint32_t lan_auth_flags(int32_t thread_number);
uint32_t cloud_auth_flags(bool four_channels);
// The 200-byte authentication request for the record and flags.
void build_auth_request(const _server_info& server, uint32_t flags,
                        uint8_t out[kAuthMsgSize]);

// The fields of an authentication response body that the viewer reads.
struct auth_response {
  uint8_t status;
  uint8_t cloud_flags;
  uint16_t server_type;
  uint32_t capabilities;
  uint32_t version1;
  uint32_t version2;
  uint32_t resolution;  // high 16 bits width, low 16 bits height; 0 = none
};
// The body is everything after the 4-byte header. A body too short to hold
// the resolution word (through byte 43 of the message) is refused: the
// viewer would otherwise read bytes the server never sent.
constexpr size_t kAuthResponseMinBody = 40;
bool parse_auth_response(const uint8_t* body, size_t body_len, auth_response* out);
// The whole 200-byte response (header type 0, a 196-byte body) with these
// fields and zero elsewhere.
void build_auth_response(const auth_response& resp, uint8_t out[kAuthMsgSize]);

// Status byte -> connect_status (0..6 as they are, everything else 7) and
// the line logged for it.
int auth_status_result(uint8_t status);
const char* auth_status_text(uint8_t status, bool cloud);

uint32_t server_version_from(uint32_t version1, uint32_t version2);
bool server_version_needs_upgrade(uint32_t version);

// Applies an accepted response to the session's record: capabilities, video
// bands, granted resolution, version and server type, with their log lines.
// The cloud flags and the upgrade notice are the caller's.
void apply_auth_response(const auth_response& resp, bool cloud, _server_info* server);

// The LAN audio format (8 bytes, big-endian).
struct lan_audio_format {
  uint32_t sample_rate;
  uint16_t bits_per_sample;
  uint16_t frame_size;
};
lan_audio_format parse_lan_audio_format(const uint8_t in[kLanAudioFormatSize]);
void build_lan_audio_format(const lan_audio_format& fmt, uint8_t out[kLanAudioFormatSize]);

// The cloud audio format (20 bytes, little-endian) on the control channel.
struct cloud_audio_format {
  uint32_t reserved;  // not interpreted
  uint32_t present;   // must not be 0
  uint32_t sample_rate;
  uint32_t bits_per_sample;
  uint32_t frame_size;
};
cloud_audio_format parse_cloud_audio_format(const uint8_t in[kCloudAudioFormatSize]);
void build_cloud_audio_format(const cloud_audio_format& fmt, uint8_t out[kCloudAudioFormatSize]);

// The 16-byte header of a cloud video message (little-endian): sequence
// number, payload length and eight bytes the viewer does not read.
struct video_message_header {
  uint32_t sequence;
  uint32_t length;
};
video_message_header parse_video_message_header(const uint8_t in[kVideoMessageHeaderSize]);
void build_video_message_header(const video_message_header& hdr,
                                uint8_t out[kVideoMessageHeaderSize]);

// Control message: 12 bytes little-endian.
struct control_msg {
  uint32_t type;
  uint32_t wparam;
  uint32_t lparam;
};
void encode_control_msg(const control_msg& msg, uint8_t out[kControlMsgSize]);
control_msg decode_control_msg(const uint8_t in[kControlMsgSize]);

// Command messages: 64 bytes little-endian, zero where not listed.
void build_cmd_sync(uint8_t out[kCmdMsgSize]);
void build_cmd_ping(uint32_t ms, uint32_t rtt, uint8_t out[kCmdMsgSize]);
void build_cmd_frame_rate(uint32_t a, uint32_t b, uint8_t out[kCmdMsgSize]);
void build_cmd_switch(bool on, uint8_t out[kCmdMsgSize]);
uint16_t cmd_msg_sub_type(const uint8_t in[kCmdMsgSize]);
// A ping whose first word is 0 and sub type 1.
bool cmd_msg_is_ping(const uint8_t in[kCmdMsgSize]);
uint32_t cmd_ping_stamp(const uint8_t in[kCmdMsgSize]);

}  // namespace lan_protocol

#endif  // VIEWER_LAN_PROTOCOL_H_
