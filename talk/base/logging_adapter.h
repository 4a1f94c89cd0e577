// Logs the traffic and the open and close events of the stream it wraps,
// each line starting with the label in square brackets.
#ifndef TALK_BASE_LOGGING_ADAPTER_H_
#define TALK_BASE_LOGGING_ADAPTER_H_

#include <string>

#include "talk/base/logging.h"
#include "talk/base/stream.h"

namespace talk_base {

class LoggingAdapter : public StreamAdapterInterface {
 public:
  LoggingAdapter(StreamInterface* stream, LoggingSeverity level,
                 const std::string& label, bool hex_mode = false);

  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override;
  void Close() override;

 protected:
  void OnEvent(StreamInterface* stream, int events, int err) override;

 private:
  LoggingSeverity level_;
  std::string label_;
  bool hex_mode_;
  LogMultilineState lms_;
};

}  // namespace talk_base

#endif  // TALK_BASE_LOGGING_ADAPTER_H_
