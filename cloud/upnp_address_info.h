// One address of a peer's address list, as the module keeps it: the first
// 24 bytes are the application's UpnpAddressEntry.
#ifndef CLOUD_UPNP_ADDRESS_INFO_H_
#define CLOUD_UPNP_ADDRESS_INFO_H_

#include <cstdint>
#include <string>

namespace buzz {

struct UpnpAddressInfo {
  // Network byte order when read from an answer; host byte order when the
  // gateway discovery made it.
  uint32_t ip = 0;
  uint32_t version = 0;
  // 0 a local adapter's address, 2 a gateway mapping.
  uint16_t type = 0;
  uint16_t port = 0;
  uint16_t video_port = 0;
  uint16_t audio_port = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  std::string text1;
  std::string text2;
};

}  // namespace buzz

#endif  // CLOUD_UPNP_ADDRESS_INFO_H_
