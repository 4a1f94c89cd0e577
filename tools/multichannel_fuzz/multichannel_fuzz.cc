// Feeds peer bytes through the multichannel reassembly the way a stream
// delivers them. The same bytes go in whole to one remap and in pieces (the
// first byte picks the piece size) to another: both must deliver the same
// payloads, none longer than the largest frame and none for a sub-channel
// other than 3 and 4.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "session/data_channel_remap.h"

namespace {

typedef std::vector<std::pair<int, std::string> > Payloads;

class Collector : public cricket::ZEL_CallBackAdapt {
 public:
  Collector(int sub_channel, Payloads* out) : sub_(sub_channel), out_(out) {}
  void Invoke() override {
    if (m_length < 0 || m_length > cricket::kMultiChannelMaxPayload)
      __builtin_trap();
    out_->emplace_back(sub_, std::string(static_cast<char*>(m_data), m_length));
  }

 private:
  int sub_;
  Payloads* out_;
};

struct Remap {
  Remap() : three(3, &got), four(4, &got) {
    remap.AttachAdapter(3, &three);
    remap.AttachAdapter(4, &four);
  }
  Payloads got;
  Collector three, four;
  cricket::DataChannelRemap remap;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  Remap whole, pieces;
  whole.remap.Feed(data, static_cast<int>(size));
  size_t piece = 1 + data[0] % 97;
  for (size_t at = 0; at < size; at += piece)
    pieces.remap.Feed(data + at, static_cast<int>(std::min(piece, size - at)));
  if (whole.got != pieces.got)
    __builtin_trap();
  return 0;
}
