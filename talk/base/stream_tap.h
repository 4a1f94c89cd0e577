// Copies every byte that passes through it, in either direction, into a
// second stream (the tap). The first failed copy stops all copying; the
// traffic itself goes on unchanged, and GetTapResult tells the outcome.
#ifndef TALK_BASE_STREAM_TAP_H_
#define TALK_BASE_STREAM_TAP_H_

#include "talk/base/stream.h"

namespace talk_base {

class StreamTap : public StreamAdapterInterface {
 public:
  // Owns both stream and tap (tap may be null: nothing is copied).
  StreamTap(StreamInterface* stream, StreamInterface* tap);
  ~StreamTap() override;

  void AttachTap(StreamInterface* tap);
  StreamInterface* DetachTap();
  StreamResult GetTapResult(int* error);

  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override;

 private:
  void Copy(const void* data, size_t len);

  StreamInterface* tap_;
  StreamResult tap_result_;
  int tap_error_;
};

}  // namespace talk_base

#endif  // TALK_BASE_STREAM_TAP_H_
