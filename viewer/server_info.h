// The record that describes one desktop server and one connection to it.
//
// It is handed by pointer between the UI bridge, the controller, the session
// managers, the cloud glue and the reachability probe. Whoever keeps it copies
// it whole; a fresh record always starts zero-filled (value-initialise it:
// `_server_info info{};` or `info = _server_info();`).
#ifndef VIEWER_SERVER_INFO_H_
#define VIEWER_SERVER_INFO_H_

#include <stddef.h>
#include <stdint.h>

struct _server_info {
  char name[64];           // desktop server (computer) name
  char addr[16];           // IPv4 address, dotted text
  uint8_t pwd[20];         // password digest for the authentication request
  int32_t port;            // authentication port
  int32_t vport;           // control, video and command-channel port
  int32_t aport;           // audio port
  char uid[33];            // 32 lower-case hex digits of the identity, or empty
  uint8_t mac[6];
  uint16_t netdevtype;
  int32_t server_type;     // from the authentication response
  uint32_t server_version; // packed version word
  int32_t width;           // asked for; replaced by the granted resolution
  int32_t height;
  uint8_t unicode_key;     // capability 0x04
  uint8_t av_sync;         // capability 0x02: media packets carry time stamps
  uint8_t cmd_channel;     // capability 0x10
  uint8_t data_channel;    // capability 0x20
  uint8_t dual_thread_encode;  // capability 0x80
  int32_t thread_number;   // video bands: 1 or 2
  uint8_t best_resolution;
  char jid[128];           // cloud address; empty for a plain LAN record
  int32_t sid;             // presence: 0 none, 1 offline, 5 online
  uint8_t has_uid;
  int32_t afs_per_packet;  // audio frames per cloud audio packet
  char jingle_type[64];
  uint8_t is_upnp;
};

// Copies text into a fixed-width field of the record, truncating to the
// width less one and always terminating. A null text leaves an empty field.
void server_info_set_text(char* field, size_t width, const char* text);

#define SERVER_INFO_SET_TEXT(field, text) \
  server_info_set_text((field), sizeof(field), (text))

#endif  // VIEWER_SERVER_INFO_H_
