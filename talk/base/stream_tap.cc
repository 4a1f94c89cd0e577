/*
 * Forwards reads and writes to the wrapped stream through the adapter base and copies each
 * successful span into the tap with WriteAll. The first tap failure is kept in tap_result_ and
 * tap_error_, and from then on Copy does nothing. AttachTap does not reset that result.
 */
#include "talk/base/stream_tap.h"

namespace talk_base {

StreamTap::StreamTap(StreamInterface* stream, StreamInterface* tap)
    : StreamAdapterInterface(stream),
      tap_(nullptr),
      tap_result_(SR_SUCCESS),
      tap_error_(0) {
  AttachTap(tap);
}

StreamTap::~StreamTap() { delete tap_; }

// Attaching the tap already held does nothing. Any other tap replaces it and deletes the old one,
// so detach first to keep it.
void StreamTap::AttachTap(StreamInterface* tap) {
  if (tap == tap_)
    return;
  delete tap_;
  tap_ = tap;
}

// Hands ownership back to the caller. While tap_ is null, Copy does nothing.
StreamInterface* StreamTap::DetachTap() {
  StreamInterface* tap = tap_;
  tap_ = nullptr;
  return tap;
}

StreamResult StreamTap::GetTapResult(int* error) {
  if (error)
    *error = tap_error_;
  return tap_result_;
}

void StreamTap::Copy(const void* data, size_t len) {
  if (tap_result_ == SR_SUCCESS && tap_)
    tap_result_ = tap_->WriteAll(data, len, nullptr, &tap_error_);
}

StreamResult StreamTap::Read(void* buffer, size_t buffer_len, size_t* read,
                             int* error) {
  size_t backup_read;
  // Copy needs the byte count even when the caller passes no place for it.
  if (!read)
    read = &backup_read;
  StreamResult res =
      StreamAdapterInterface::Read(buffer, buffer_len, read, error);
  // Only the bytes actually read are copied, e.g. 10 bytes read into a 64-byte buffer copy 10.
  if (res == SR_SUCCESS)
    Copy(buffer, *read);
  return res;
}

StreamResult StreamTap::Write(const void* data, size_t data_len,
                              size_t* written, int* error) {
  size_t backup_written;
  if (!written)
    written = &backup_written;
  StreamResult res =
      StreamAdapterInterface::Write(data, data_len, written, error);
  if (res == SR_SUCCESS)
    Copy(data, *written);
  return res;
}

}  // namespace talk_base
