// HttpParser turns HTTP/1.x text into calls for the leader, each header, the
// end of the headers, body bytes and the end of the message (Content-Length,
// chunked with trailers, or up to the end of the stream).
//
// HttpBase is the transfer engine on top: attached to one stream it sends one
// record or receives one into a record, driven by the stream's events on the
// thread that owns the stream, and reports through IHttpNotify.
#ifndef TALK_BASE_HTTP_BASE_H_
#define TALK_BASE_HTTP_BASE_H_

#include <stddef.h>
#include <stdint.h>

#include "talk/base/http_common.h"
#include "talk/base/sigslot.h"

namespace talk_base {

class StreamInterface;

class HttpParser {
 public:
  HttpParser();
  virtual ~HttpParser();

  void Reset();
  // Consumes complete input from buffer; processed tells how much. True when
  // all complete input was used and more is wanted; false when the message
  // ended or an error (in error) occurred.
  bool Process(const char* buffer, size_t len, size_t* processed,
               HttpError* error);
  // The stream ended: a body that runs to the end is complete; anything
  // else was cut off.
  void EndOfInput();
  void Complete(HttpError error);

 protected:
  bool ProcessLine(const char* line, size_t len, HttpError* error);

  virtual HttpError onHttpRecvLeader(const char* line, size_t len) = 0;
  virtual HttpError onHttpRecvHeader(const char* name, size_t nlen,
                                     const char* value, size_t vlen) = 0;
  virtual HttpError onHttpRecvHeaderComplete(bool chunked,
                                             size_t& data_size) = 0;
  virtual HttpError onHttpRecvData(const char* data, size_t len,
                                   size_t& read) = 0;
  virtual void onHttpRecvComplete(HttpError err) = 0;

 private:
  enum State {
    ST_LEADER,
    ST_HEADERS,
    ST_CHUNKSIZE,
    ST_CHUNKTERM,
    ST_TRAILERS,
    ST_DATA,
    ST_COMPLETE
  } state_;
  bool chunked_;
  size_t data_size_;
};

enum HttpMode { HM_NONE, HM_CONNECT, HM_RECV, HM_SEND };

// The owner's view of an HttpBase.
class IHttpNotify {
 public:
  // The received headers are complete; data_size may be changed (0: read no
  // body). Anything but HE_NONE ends the transfer with it.
  virtual HttpError onHttpHeaderComplete(bool chunked, size_t& data_size) = 0;
  // A transfer of that mode has ended.
  virtual void onHttpComplete(HttpMode mode, HttpError err) = 0;
  // The stream closed, or a transfer could not start, while idle.
  virtual void onHttpClosed(HttpError err) = 0;

 protected:
  ~IHttpNotify() {}
};

class HttpBase : private HttpParser, public sigslot::has_slots {
 public:
  static const size_t kBufferSize = 32768;

  HttpBase();
  ~HttpBase() override;

  void notify(IHttpNotify* notify) { notify_ = notify; }
  // False while a transfer is active, a stream is attached or stream is null.
  bool Attach(StreamInterface* stream);
  StreamInterface* stream() { return stream_; }
  // Gives the stream back; null while a transfer is active.
  StreamInterface* Detach();
  bool IsConnected() const;

  // Each starts a transfer unless one is active; its end is reported once
  // through onHttpComplete, possibly from inside the call.
  void Send(HttpData* data);
  void Recv(HttpData* data);
  // Closes the stream and ends an active transfer with err.
  void Abort(HttpError err);

  HttpMode mode() const { return mode_; }

  void set_ignore_data(bool ignore) { ignore_data_ = ignore; }
  bool ignore_data() const { return ignore_data_; }

  void OnEvent(StreamInterface* stream, int events, int error);

 protected:
  void flush_data();
  void queue_headers();
  void do_complete(HttpError err = HE_NONE);
  // Parses what the buffer holds; false when the message ended (the
  // transfer is then complete).
  bool ProcessBuffer();

  // HttpParser
  HttpError onHttpRecvLeader(const char* line, size_t len) override;
  HttpError onHttpRecvHeader(const char* name, size_t nlen, const char* value,
                             size_t vlen) override;
  HttpError onHttpRecvHeaderComplete(bool chunked, size_t& data_size) override;
  HttpError onHttpRecvData(const char* data, size_t len,
                           size_t& read) override;
  void onHttpRecvComplete(HttpError err) override;

 private:
  HttpMode mode_;
  HttpData* data_;
  IHttpNotify* notify_;
  StreamInterface* stream_;
  char buffer_[kBufferSize];
  size_t len_;
  bool ignore_data_;
  bool chunk_data_;
  HttpData::const_iterator header_;
};

}  // namespace talk_base

#endif  // TALK_BASE_HTTP_BASE_H_
