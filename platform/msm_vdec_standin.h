// Test controls of the stand-in MSM decoder and pmem devices (msm_vdec.h):
// what the devices report, which requests fail, messages to queue, and a
// look at what they were told.
#ifndef PLATFORM_MSM_VDEC_STANDIN_H_
#define PLATFORM_MSM_VDEC_STANDIN_H_

#include <stdint.h>

#include <vector>

#include "platform/msm_vdec.h"

namespace msm_vdec {
namespace standin {

// Forgets the failures and requirements set below (open devices stay).
void reset();
// The requirements the decoder reports for one direction.
void set_buffer_req(buffer_dir dir, uint32_t min_count, uint32_t size);
// Calls of the request fail with err, after the first succeed_first.
void fail_request(unsigned long request, int err, int succeed_first = 0);
// Opening path fails with err.
void fail_open(const char* path, int err);
// Queues a message with this code on every open decoder device.
void post_message(uint32_t code);

struct state {
  int open_decoders = 0;
  int open_pmem = 0;
  int mappings = 0;
  // Of the decoder device opened last (kept after it is closed).
  uint32_t codec = 0;
  uint32_t output_format = 0;
  picture_res resolution{0, 0};
  buffer_req req[2]{};
  int registered[2]{0, 0};
  int output_buffers_given = 0;
  int decodes = 0;
  std::vector<uint8_t> last_frame;  // bytes of the last decoded frame
  std::vector<int> decode_fds;      // pmem descriptor of each decode
  int pending_messages = 0;
};
state snapshot();

}  // namespace standin
}  // namespace msm_vdec

#endif  // PLATFORM_MSM_VDEC_STANDIN_H_
