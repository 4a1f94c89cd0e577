// Feeds SSDP reply datagrams to the gateway discovery's reply check the
// way its receive loop does: the datagram's whole length, with at most the
// reply buffer's 1024 bytes of it, and the address it came from. The input:
//
//   byte 0      the adapter's subnet prefix (modulo 33)
//   bytes 1-4   the source address, big-endian
//   the rest    the datagram
//
// The adapter is 127.0.4.1; nothing is bound or sent, and the discovery is
// never started. A reply the check takes would next start a NAT-level
// probe and a binder (TCP to the configured STUN servers, the port-mapping
// program): the target stops before that, at the check's verdict.
//
// The location a reply names is only kept, never fetched or resolved. The
// target holds that: it defines the resolver's entry points to trap, so a
// path that reached one would fail here instead of resolving a peer's name.
//
// Checks: the headers read are the values of ended lines of the datagram
// (no line break inside, no leading blank); a reply taken fits the buffer,
// comes from the adapter's subnet, starts with the status "HTTP/1.1 200",
// names the gateway search target and has a location, both as the header
// reader gives them; a longer reply is never taken.
#include <netdb.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "cloud/czel_ssdp.h"

// The C library's resolver, replaced for this program.
extern "C" int getaddrinfo(const char*, const char*, const struct addrinfo*,
                           struct addrinfo**) {
  __builtin_trap();
}
extern "C" struct hostent* gethostbyname(const char*) { __builtin_trap(); }

namespace {

const char kAdapter[] = "127.0.4.1";
const uint32_t kAdapterIp = 0x7f000401;
const size_t kReplyBuffer = 1024;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// value is empty, or the value of an ended header line of reply.
void CheckHeaderValue(const std::string& reply, const std::string& value) {
  if (value.empty()) return;
  Check(value.find_first_of("\r\n") == std::string::npos && value[0] != ' ');
  Check(reply.find(value + "\r") != std::string::npos ||
        reply.find(value + "\n") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static buzz::CZEL_SSDP* discovery = new buzz::CZEL_SSDP;
  if (size < 5) return 0;
  const int prefix = data[0] % 33;
  const uint32_t source = static_cast<uint32_t>(data[1]) << 24 | data[2] << 16 |
                          data[3] << 8 | data[4];
  const size_t n = size - 5;
  // What the receive buffer holds, in a block of its own size so that a
  // read past it shows.
  const size_t held = n < kReplyBuffer ? n : kReplyBuffer;
  std::unique_ptr<char[]> reply(new char[held]);
  memcpy(reply.get(), data + 5, held);

  buzz::CZEL_SSDP::Adapter adapter;
  adapter.netmask = prefix == 0 ? 0 : 0xffffffffu << (32 - prefix);
  std::string location = "old", target = "old";
  const std::string why =
      discovery->CheckReply(adapter, kAdapter, source, reply.get(), n, &location, &target);

  if (n > kReplyBuffer) {
    Check(!why.empty());
    return 0;
  }
  const std::string text(reply.get(), n);
  std::string parsed_location = "old", parsed_target = "old";
  buzz::CZEL_SSDP::ParseReplyHeaders(reply.get(), n, &parsed_location, &parsed_target);
  CheckHeaderValue(text, parsed_location);
  CheckHeaderValue(text, parsed_target);
  if (!why.empty()) return 0;

  Check((source & adapter.netmask) == (kAdapterIp & adapter.netmask));
  Check(text.compare(0, 12, "HTTP/1.1 200") == 0);
  Check(n == 12 || memchr(" \r\n", text[12], 3) != nullptr);
  Check(location == parsed_location && target == parsed_target);
  Check(!location.empty());
  Check(target.compare(0, strlen(buzz::CZEL_SSDP::kSearchTarget),
                       buzz::CZEL_SSDP::kSearchTarget) == 0 &&
        target.find_first_not_of(" \t", strlen(buzz::CZEL_SSDP::kSearchTarget)) ==
            std::string::npos);
  return 0;
}
