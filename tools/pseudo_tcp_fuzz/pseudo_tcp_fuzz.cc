// Drives one pseudo-TCP stream with what a peer (and its owner) could do:
// the input is a list of records {op, length (2 bytes, big-endian),
// payload}. Op 0 hands the payload over as a datagram; the others step the
// clock, send, read, change the MTU or close. The first byte chooses a
// passive or an active open with a well-behaved peer first, so that most
// inputs reach the open stream.
//
// Checks that hold whatever the peer sends (a failed check traps):
// reads never return more than asked, every written datagram is a whole
// segment of our conversation and fits 65535 bytes, the counters agree
// with what went in and out, and the clock is never asked for past a
// minute.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "p2p/pseudo_tcp.h"
#include "talk/base/byte_order.h"
#include "tests/p2p/virtual_clock.h"

namespace {

const uint32_t kConv = 0x0badcafe;

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) __builtin_trap(); \
  } while (0)

class Owner : public cricket::IPseudoTcpNotify {
 public:
  void OnTcpOpen(cricket::PseudoTcp*) override {}
  void OnTcpReadable(cricket::PseudoTcp*) override {}
  void OnTcpWritable(cricket::PseudoTcp*) override {}
  void OnTcpClosed(cricket::PseudoTcp*, int error) override {
    FUZZ_CHECK(error == 103 || error == 104);
    ++closes;
  }
  WriteResult TcpWritePacket(cricket::PseudoTcp*, const char* buffer, size_t len) override {
    FUZZ_CHECK(len >= 24 && len <= 65535);
    FUZZ_CHECK(talk_base::GetBE32(buffer) == kConv);
    FUZZ_CHECK(buffer[12] == 0);
    ++writes;
    payload += len - 24;
    return result;
  }

  WriteResult result = WR_SUCCESS;
  uint32_t writes = 0, payload = 0;
  int closes = 0;
};

std::string Segment(uint32_t seq, uint32_t ack, uint8_t flags, const std::string& data) {
  char h[24] = {};
  talk_base::SetBE32(h, kConv);
  talk_base::SetBE32(h + 4, seq);
  talk_base::SetBE32(h + 8, ack);
  h[13] = static_cast<char>(flags);
  talk_base::SetBE16(h + 14, 0xffff);
  return std::string(h, sizeof(h)) + data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Owner owner;
  vexa_test::VirtualClock clock(0xfffff000u);  // crosses the clock's wrap
  uint32_t stats[7] = {0, 0, 0, 0, 0, 0, 0xabcdef01u};
  cricket::PseudoTcp tcp(&owner, kConv, stats);
  uint32_t datagrams = 0, bytes = 0;
  auto deliver = [&](const std::string& d) {
    tcp.NotifyPacket(d.data(), d.size());
    if (d.size() < 65536) {
      ++datagrams;
      bytes += static_cast<uint32_t>(d.size());
    }
  };

  switch (data[0] % 3) {
    case 0:  // passive open
      deliver(Segment(0, 0, 0x02, std::string(1, '\0')));
      deliver(Segment(1, 1, 0, ""));
      break;
    case 1:  // active open
      tcp.Connect();
      deliver(Segment(0, 1, 0x02, std::string(1, '\0')));
      break;
    default:  // the input does it all
      break;
  }

  size_t pos = 1;
  char buf[70000];
  while (pos + 3 <= size) {
    uint8_t op = data[pos];
    size_t len = talk_base::GetBE16(data + pos + 1);
    pos += 3;
    len = std::min(len, size - pos);
    const char* payload = reinterpret_cast<const char*>(data + pos);
    pos += len;
    uint32_t arg = 0;
    for (size_t i = 0; i < std::min<size_t>(len, 4); ++i)
      arg = (arg << 8) | static_cast<uint8_t>(payload[i]);
    switch (op % 8) {
      case 0:
      case 1:
        deliver(std::string(payload, len));
        break;
      case 2: {  // run the clock as an owner does
        long timeout;
        uint32_t until = clock.now + arg % 200000;
        for (int i = 0; i < 1000 && tcp.GetNextClock(clock.now, &timeout); ++i) {
          FUZZ_CHECK(timeout <= 60000);
          uint32_t due = clock.now + static_cast<uint32_t>(timeout > 0 ? timeout : 0);
          if (static_cast<int32_t>(due - until) > 0) break;
          clock.now = due;
          tcp.NotifyClock(clock.now);
        }
        clock.now = until;
        break;
      }
      case 3:
        tcp.Send(payload, len);
        break;
      case 4: {
        size_t want = arg % sizeof(buf);
        int n = tcp.Recv(buf, want);
        FUZZ_CHECK(n <= static_cast<int>(want) && n >= -1);
        break;
      }
      case 5:
        tcp.NotifyMTU(static_cast<int>(arg));
        break;
      case 6:
        owner.result = static_cast<cricket::IPseudoTcpNotify::WriteResult>(arg % 3);
        break;
      case 7:
        if (arg % 4 == 0) tcp.Close(arg & 0x10);
        else tcp.Connect();
        break;
    }
    FUZZ_CHECK(stats[1] == datagrams && stats[4] == bytes);
    FUZZ_CHECK(stats[3] <= owner.payload && stats[0] <= owner.writes);
    FUZZ_CHECK(stats[6] == 0xabcdef01u);
    FUZZ_CHECK(owner.closes <= 1);
  }
  return 0;
}
