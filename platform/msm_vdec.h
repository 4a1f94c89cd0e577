// The Qualcomm MSM video decoder driver and the pmem allocator, as the
// hardware video decoder class talks to them: request codes, the records
// passed with them, the message codes, and the device calls.
//
// Neither device exists on the machines this program is built and tested
// on, so the calls below are served by a stand-in of our own (msm_vdec.cc):
// an in-process decoder device that keeps what it is told, answers the
// requests, and queues its answers as messages; and a pmem allocator whose
// buffers are anonymous shared memory. On the device the calls are the
// system's open, ioctl, close, mmap and munmap, and only msm_vdec.cc changes.
//
// Every request takes an ioctl_msg {in, out}; records keep the driver's
// field order (their sizes differ on 64-bit builds).
#ifndef PLATFORM_MSM_VDEC_H_
#define PLATFORM_MSM_VDEC_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace msm_vdec {

constexpr unsigned long kSetCodec = 0x40087605;         // in: uint32 codec
constexpr unsigned long kSetOutputFormat = 0xC0087603;  // in: uint32 format
constexpr unsigned long kSetPictureRes = 0x40087607;    // in: picture_res
constexpr unsigned long kGetBufferReq = 0x8008760D;     // out: buffer_req (type set)
constexpr unsigned long kSetBufferReq = 0x4008760C;     // in: buffer_req
constexpr unsigned long kSetBuffer = 0x40087610;        // in: set_buffer_cmd
constexpr unsigned long kFillOutputBuffer = 0x40087611; // in: fill_buffer_cmd
constexpr unsigned long kDecodeFrame = 0x40087612;      // in: frame_info
constexpr unsigned long kGetNextMsg = 0x80087619;       // out: msg_info (blocks)

constexpr uint32_t kCodecH264 = 1;
constexpr uint32_t kOutputFormatNv12 = 2;

enum buffer_dir : int32_t { kBufferInput = 0, kBufferOutput = 1 };

// Message codes the class tells apart.
constexpr uint32_t kMsgOutputBufferDone = 2;
constexpr uint32_t kMsgOutputFlushed = 4;
constexpr uint32_t kMsgStopDone = 8;  // the last message of a device

struct ioctl_msg {
  void* in;
  void* out;
};

struct picture_res {
  uint32_t width;
  uint32_t height;
};

struct buffer_req {
  int32_t buffer_type;  // buffer_dir
  uint32_t min_count;
  uint32_t actual_count;
  uint32_t buffer_size;
  uint32_t alignment;
};

// One pmem buffer shared with the decoder hardware.
struct buffer_payload {
  uint8_t* bufferaddr;  // mapped address
  uint32_t offset;
  int pmem_fd;
  uint32_t length;
};

struct set_buffer_cmd {
  int32_t buffer_type;  // buffer_dir
  buffer_payload buffer;
};

// One input frame to decode: where its bytes are and which pmem buffer
// holds them.
struct frame_info {
  uint8_t* bufferaddr;
  uint32_t datalen;
  int pmem_fd;
  uint32_t pmem_offset;
};

// What the decoder reports about one output buffer.
struct output_frameinfo {
  uint8_t* bufferaddr;
  uint32_t offset;
  uint32_t len;
  uint32_t flags;
  int64_t time_stamp;
  void* client_data;
  buffer_payload* payload;  // the output buffer's own record
};

struct fill_buffer_cmd {
  buffer_payload buffer;
  void* client_data;
};

struct msg_info {
  uint32_t code;
  int32_t status;
  uint32_t size;
  output_frameinfo output_frame;
};

// The device calls (system semantics: -1 and errno on failure).
int open(const char* path, int flags);
int ioctl(int fd, unsigned long request, void* arg);
int close(int fd);
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int munmap(void* addr, size_t length);

}  // namespace msm_vdec

#endif  // PLATFORM_MSM_VDEC_H_
