/*
 * Wraps a stream and logs its open and close events and every byte that a successful read or write
 * moved, one LogMultiline call each. Reads and writes share one LogMultilineState, so an
 * unprintable run can span both directions.
 */
#include "talk/base/logging_adapter.h"

namespace talk_base {

LoggingAdapter::LoggingAdapter(StreamInterface* stream, LoggingSeverity level,
                               const std::string& label, bool hex_mode)
    : StreamAdapterInterface(stream),
      level_(level),
      label_("[" + label + "]"),
      hex_mode_(hex_mode) {}

StreamResult LoggingAdapter::Read(void* buffer, size_t buffer_len,
                                  size_t* read, int* error) {
  size_t local_read;
  // A local count stands in when the caller passes no pointer, because the logged length is read
  // from it.
  if (!read)
    read = &local_read;
  StreamResult result =
      StreamAdapterInterface::Read(buffer, buffer_len, read, error);
  if (result == SR_SUCCESS)
    LogMultiline(level_, label_.c_str(), true, buffer, *read, hex_mode_, &lms_);
  return result;
}

StreamResult LoggingAdapter::Write(const void* data, size_t data_len,
                                   size_t* written, int* error) {
  size_t local_written;
  if (!written)
    written = &local_written;
  StreamResult result =
      StreamAdapterInterface::Write(data, data_len, written, error);
  if (result == SR_SUCCESS)
    LogMultiline(level_, label_.c_str(), false, data, *written, hex_mode_,
                 &lms_);
  return result;
}

void LoggingAdapter::Close() {
  LOG_V(level_) << label_ << " Closed locally";
  StreamAdapterInterface::Close();
}

void LoggingAdapter::OnEvent(StreamInterface* stream, int events, int err) {
  // SE_OPEN wins when both bits are set; the event is forwarded after logging either way.
  if (events & SE_OPEN) {
    LOG_V(level_) << label_ << " Open";
  } else if (events & SE_CLOSE) {
    LOG_V(level_) << label_ << " Closed with error: " << err;
  }
  StreamAdapterInterface::OnEvent(stream, events, err);
}

}  // namespace talk_base
