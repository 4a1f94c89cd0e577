// Feeds peer bytes through the HTTP engine's receive path the way a socket
// delivers them: in pieces, into a response record with a document. The
// input's first byte picks the piece size (1 to 97 bytes), so that the
// fuzzer varies the cuts; the rest is what the peer sent.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "talk/base/http_base.h"
#include "talk/base/stream.h"

namespace {

class PieceStream : public talk_base::StreamInterface {
 public:
  PieceStream(const uint8_t* data, size_t size, size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read,
                               int* error) override {
    if (pos_ >= size_)
      return talk_base::SR_BLOCK;
    size_t piece = std::min({len, size_ - pos_, piece_});
    memcpy(buffer, data_ + pos_, piece);
    pos_ += piece;
    if (read)
      *read = piece;
    return talk_base::SR_SUCCESS;
  }
  talk_base::StreamResult Write(const void*, size_t len, size_t* written,
                                int*) override {
    if (written)
      *written = len;
    return talk_base::SR_SUCCESS;
  }
  void Close() override {}
  bool done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t piece_;
  size_t pos_ = 0;
};

class Notify : public talk_base::IHttpNotify {
 public:
  talk_base::HttpError onHttpHeaderComplete(bool, size_t&) override {
    return talk_base::HE_NONE;
  }
  void onHttpComplete(talk_base::HttpMode, talk_base::HttpError) override {
    ++completes;
  }
  void onHttpClosed(talk_base::HttpError) override {}
  int completes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  PieceStream stream(data + 1, size - 1, 1 + data[0] % 97);
  Notify notify;
  talk_base::HttpBase base;
  base.notify(&notify);
  base.Attach(&stream);
  talk_base::HttpResponseData response;
  response.document.reset(new talk_base::MemoryStream());
  base.Recv(&response);
  for (int i = 0; i < 1000 && notify.completes == 0 && !stream.done(); ++i)
    stream.SignalEvent(&stream, talk_base::SE_READ, 0);
  if (notify.completes == 0)
    stream.SignalEvent(&stream, talk_base::SE_CLOSE, 0);
  // Exactly one end per transfer, whatever the input.
  if (notify.completes != 1)
    __builtin_trap();
  base.Detach();
  return 0;
}
