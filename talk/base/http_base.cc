/*
 * Parses HTTP/1.x messages and drives one send or receive at a time over an attached stream.
 * HttpParser is a line-by-line state machine (leader, headers, chunk sizes and terminators,
 * trailers) that hands body bytes to its subclass and reports the message end once through
 * Complete. HttpBase feeds it from a fixed 32 KB buffer on SE_READ and writes leader, headers and
 * body out of the same buffer on SE_WRITE. The buffer and its fill level len_ are shared by both
 * directions, so only one transfer may run, and mode_ returns to HM_NONE before the owner hears of
 * the end.
 */
#include "talk/base/http_base.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "talk/base/logging.h"
#include "talk/base/stream.h"
#include "talk/base/string_utils.h"

namespace talk_base {

namespace {

const size_t kSizeUnknown = static_cast<size_t>(-1);

// A transfer started on a stream that is not open counts as a close with
// this error.
const int kNotOpenError = 2;

// The error a stream reports when its certificate has expired.
const int kErrorCertificateExpired = static_cast<int>(0x80090328);

// Length is compared first so that a name that is only a prefix, such as "Content" against
// "Content-Length", does not match.
bool MatchHeader(const char* name, size_t len, HttpHeader header) {
  const char* text = ToString(header);
  return strlen(text) == len && strncasecmp(name, text, len) == 0;
}

}  // namespace

HttpParser::HttpParser() { Reset(); }

HttpParser::~HttpParser() {}

void HttpParser::Reset() {
  state_ = ST_LEADER;
  chunked_ = false;
  data_size_ = kSizeUnknown;
}

bool HttpParser::Process(const char* buffer, size_t len, size_t* processed,
                         HttpError* error) {
  *processed = 0;
  *error = HE_NONE;

  // A finished message takes no more input until Reset.
  if (state_ >= ST_COMPLETE)
    return false;

  while (true) {
    // Every state before ST_DATA consumes whole lines; a partial line stays unprocessed until more
    // input arrives.
    if (state_ < ST_DATA) {
      if (*processed == len)
        return true;
      const char* line = buffer + *processed;
      const char* end =
          static_cast<const char*>(memchr(line, '\n', len - *processed));
      if (!end)
        return true;
      *processed = end - buffer + 1;
      size_t line_len = end - line;
      // Stripping trailing whitespace also drops the '\r' of a CR LF ending.
      while (line_len > 0 && isspace(static_cast<unsigned char>(line[line_len - 1])))
        --line_len;
      if (!ProcessLine(line, line_len, error))
        return false;
    } else if (data_size_ == 0) {
      if (!chunked_)
        return false;
      state_ = ST_CHUNKTERM;
    } else {
      if (*processed == len)
        return true;
      size_t available = len - *processed;
      // The slice is capped so that bytes of the next chunk or message are never handed over as
      // body.
      if (data_size_ != kSizeUnknown && available > data_size_)
        available = data_size_;
      size_t read = 0;
      HttpError err = onHttpRecvData(buffer + *processed, available, read);
      if (err != HE_NONE) {
        *error = err;
        return false;
      }
      if (read == 0) {
        // A document that takes nothing would keep this loop spinning.
        *error = HE_STREAM;
        return false;
      }
      *processed += read;
      if (data_size_ != kSizeUnknown)
        data_size_ -= read;
    }
  }
}

bool HttpParser::ProcessLine(const char* line, size_t len, HttpError* error) {
  switch (state_) {
    case ST_LEADER:
      state_ = ST_HEADERS;
      *error = onHttpRecvLeader(line, len);
      break;

    case ST_HEADERS:
      if (len > 0) {
        const char* colon = static_cast<const char*>(memchr(line, ':', len));
        if (!colon || memchr(line, '\0', colon - line)) {
          *error = HE_PROTOCOL;
          return false;
        }
        size_t nlen = colon - line;
        const char* eol = line + len;
        const char* value = colon + 1;
        while (value < eol && isspace(static_cast<unsigned char>(*value)))
          ++value;
        size_t vlen = eol - value;
        if (MatchHeader(line, nlen, HH_CONTENT_LENGTH)) {
          std::string text(value, vlen);
          int size;
          // A negative length would read as "unknown" or as a huge body.
          if (sscanf(text.c_str(), "%d", &size) != 1 || size < 0) {
            *error = HE_PROTOCOL;
            return false;
          }
          // The notify callback at the end of the headers may still change this through its
          // reference. For example, a 304 sets it to 0 so that no body is read.
          data_size_ = static_cast<size_t>(size);
        } else if (MatchHeader(line, nlen, HH_TRANSFER_ENCODING)) {
          if (vlen == 7 && strncasecmp(value, "chunked", 7) == 0) {
            chunked_ = true;
          } else if (vlen == 8 && strncasecmp(value, "identity", 8) == 0) {
            chunked_ = false;
          } else {
            *error = HE_PROTOCOL;
            return false;
          }
        }
        *error = onHttpRecvHeader(line, nlen, value, vlen);
      } else {
        // The empty line ends the headers. A Content-Length of 0 makes the next Process call
        // finish the message straight away.
        state_ = chunked_ ? ST_CHUNKSIZE : ST_DATA;
        *error = onHttpRecvHeaderComplete(chunked_, data_size_);
      }
      break;

    case ST_CHUNKSIZE:
      if (len > 0) {
        std::string text(line, len);
        char* end = nullptr;
        data_size_ = strtoul(text.c_str(), &end, 16);
        // The whole line must be hex digits: "1a" gives 26, but "1a;x" stops early and is a
        // protocol error.
        if (end != text.c_str() + len) {
          *error = HE_PROTOCOL;
          return false;
        }
        // A zero-size chunk is the last one; trailer lines follow until an empty line.
        state_ = (data_size_ == 0) ? ST_TRAILERS : ST_DATA;
      } else {
        *error = HE_PROTOCOL;
        return false;
      }
      break;

    case ST_CHUNKTERM:
      if (len > 0) {
        *error = HE_PROTOCOL;
        return false;
      }
      state_ = chunked_ ? ST_CHUNKSIZE : ST_DATA;
      break;

    case ST_TRAILERS:
      // Returning false with no error set ends the message normally.
      if (len == 0)
        return false;
      // Trailer headers are not used.
      break;

    default:
      break;
  }
  return *error == HE_NONE;
}

void HttpParser::EndOfInput() {
  // Only a body with no length and no chunking is delimited by the close; in any other state the
  // message was cut short.
  if (state_ == ST_DATA && data_size_ == kSizeUnknown)
    Complete(HE_NONE);
  else
    Complete(HE_DISCONNECTED);
}

void HttpParser::Complete(HttpError error) {
  // This guard makes the end of a message reported at most once.
  if (state_ < ST_COMPLETE) {
    state_ = ST_COMPLETE;
    onHttpRecvComplete(error);
  }
}

// ---------------------------------------------------------------------------

HttpBase::HttpBase()
    : mode_(HM_NONE),
      data_(nullptr),
      notify_(nullptr),
      stream_(nullptr),
      len_(0),
      ignore_data_(false),
      chunk_data_(false) {}

HttpBase::~HttpBase() {}

bool HttpBase::Attach(StreamInterface* stream) {
  // Attach fails while a transfer runs, while a stream is attached, or when no stream is given.
  if (mode_ != HM_NONE || stream_ || !stream)
    return false;
  stream_ = stream;
  len_ = 0;
  stream_->SignalEvent.connect(this, &HttpBase::OnEvent);
  // An opening stream makes the next SE_OPEN complete an HM_CONNECT transfer, so the owner learns
  // when it can send.
  mode_ = (stream_->GetState() == SS_OPENING) ? HM_CONNECT : HM_NONE;
  return true;
}

StreamInterface* HttpBase::Detach() {
  if (mode_ != HM_NONE)
    return nullptr;
  StreamInterface* stream = stream_;
  stream_ = nullptr;
  // The stream's events stop reaching this object once it is given back.
  if (stream)
    stream->SignalEvent.disconnect(this);
  return stream;
}

bool HttpBase::IsConnected() const {
  return stream_ && stream_->GetState() == SS_OPEN;
}

void HttpBase::Send(HttpData* data) {
  if (mode_ != HM_NONE)
    return;
  if (!IsConnected()) {
    // The close error 2 falls to HE_SOCKET_ERROR in OnEvent. Since mode_ is still HM_NONE, the
    // failure reaches the owner through onHttpClosed.
    OnEvent(stream_, SE_CLOSE, kNotOpenError);
    return;
  }

  mode_ = HM_SEND;
  data_ = data;
  len_ = 0;
  ignore_data_ = chunk_data_ = false;

  std::string encoding;
  if (data_->HasHeader(HH_TRANSFER_ENCODING, &encoding) &&
      encoding == "chunked")
    chunk_data_ = true;

  len_ = data_->FormatLeader(buffer_, sizeof(buffer_));
  // The leader is followed by CR LF before the headers are added.
  len_ += strcpyn(buffer_ + len_, sizeof(buffer_) - len_, "\r\n");

  header_ = data_->begin();
  queue_headers();

  // Writing starts here rather than waiting for a write event that a stream which is already
  // writable might not send.
  OnEvent(stream_, SE_WRITE, 0);
}

void HttpBase::Recv(HttpData* data) {
  if (mode_ != HM_NONE)
    return;
  if (!IsConnected()) {
    OnEvent(stream_, SE_CLOSE, kNotOpenError);
    return;
  }

  mode_ = HM_RECV;
  data_ = data;
  ignore_data_ = chunk_data_ = false;
  // This clears the parser state left by the previous message.
  Reset();

  // Bytes left by the last receive are the start of this message: a final
  // response can arrive in the same read as the interim one before it. (A
  // send empties the buffer, so nothing from an older exchange is here.)
  if (len_ > 0 && !ProcessBuffer())
    return;

  OnEvent(stream_, SE_READ, 0);
}

bool HttpBase::ProcessBuffer() {
  size_t processed = 0;
  HttpError perr = HE_NONE;
  bool more = Process(buffer_, len_, &processed, &perr);
  len_ -= processed;
  // Unconsumed bytes, such as a partial line, are moved to the front so that the next read appends
  // to them.
  memmove(buffer_, buffer_ + processed, len_);
  if (!more) {
    Complete(perr);
    return false;
  }
  return true;
}

void HttpBase::Abort(HttpError err) {
  if (mode_ != HM_NONE) {
    if (stream_)
      stream_->Close();
    // Abort closes the stream first, so nothing more arrives for the transfer it ends.
    do_complete(err);
  }
}

void HttpBase::flush_data() {
  while (true) {
    // Each pass sends everything the buffer holds before refilling it.
    for (size_t offset = 0; offset < len_;) {
      size_t written = 0;
      int error = 0;
      StreamResult result =
          stream_->Write(buffer_ + offset, len_ - offset, &written, &error);
      if (result == SR_SUCCESS) {
        offset += written;
        continue;
      }
      if (result == SR_BLOCK) {
        // A blocked write keeps the unwritten tail, and the next SE_WRITE resumes from it.
        len_ -= offset;
        memmove(buffer_, buffer_ + offset, len_);
        return;
      }
      LOG_F(LS_ERROR) << "error";
      OnEvent(stream_, SE_CLOSE, error);
      return;
    }
    // After the buffer is sent, refilling goes in this order: remaining headers, then body reads,
    // then the end.
    len_ = 0;

    if (header_ != data_->end()) {
      queue_headers();
      continue;
    }

    if (!data_->document) {
      do_complete();
      return;
    }

    // Chunks are framed in place: 8 hex digits and CR LF before the data,
    // CR LF after it.
    size_t offset = chunk_data_ ? 10 : 0;
    size_t reserve = chunk_data_ ? 12 : 0;
    size_t read = 0;
    int error = 0;
    StreamResult result = data_->document->Read(
        buffer_ + offset, sizeof(buffer_) - reserve, &read, &error);
    if (result == SR_SUCCESS) {
      if (chunk_data_) {
        // The size is written as eight hex digits. For example, a 4096-byte read gives
        // "00001000\r\n", with data at offset 10 and len_ set to 4108. The NUL that sprintfn
        // writes at index 8 is overwritten by the '\r'.
        sprintfn(buffer_, 10, "%.*x", 8, static_cast<unsigned>(read));
        buffer_[8] = '\r';
        buffer_[9] = '\n';
        buffer_[read + 10] = '\r';
        buffer_[read + 11] = '\n';
        len_ = read + 12;
      } else {
        len_ = read;
      }
    } else if (result == SR_EOS) {
      if (chunk_data_) {
        // The last chunk and an empty trailer.
        len_ = strcpyn(buffer_, sizeof(buffer_), "0\r\n\r\n");
        // Clearing the flag makes the next end of stream complete the send instead of writing
        // another final chunk.
        chunk_data_ = false;
      } else {
        do_complete();
        return;
      }
    } else {
      LOG_F(LS_ERROR) << "Read error: " << error;
      do_complete(HE_STREAM);
      return;
    }
  }
}

void HttpBase::queue_headers() {
  while (header_ != data_->end()) {
    size_t len = sprintfn(buffer_ + len_, sizeof(buffer_) - len_,
                          "%.*s: %.*s\r\n",
                          static_cast<int>(header_->first.size()),
                          header_->first.data(),
                          static_cast<int>(header_->second.size()),
                          header_->second.data());
    // Three bytes are held back so that the CR LF that ends the headers always fits after the last
    // header.
    if (len_ + len < sizeof(buffer_) - 3) {
      len_ += len;
      ++header_;
    } else if (len_ == 0) {
      LOG_F(LS_WARNING) << "discarding header that is too long: "
                        << header_->first;
      ++header_;
    } else {
      // Continues once the buffer has been written.
      return;
    }
  }
  len_ += strcpyn(buffer_ + len_, sizeof(buffer_) - len_, "\r\n");
}

void HttpBase::do_complete(HttpError err) {
  HttpMode mode = mode_;
  // mode_ is cleared before notifying. The owner's onHttpComplete may then start the next transfer
  // at once, and Send and Recv refuse to start while a mode is set.
  mode_ = HM_NONE;
  data_ = nullptr;
  if (notify_)
    notify_->onHttpComplete(mode, err);
}

void HttpBase::OnEvent(StreamInterface* stream, int events, int error) {
  if ((events & SE_OPEN) && mode_ == HM_CONNECT) {
    do_complete();
    return;
  }

  if ((events & SE_WRITE) && mode_ == HM_SEND) {
    flush_data();
    return;
  }

  if ((events & SE_READ) && mode_ == HM_RECV) {
    // A bounded number of reads per event keeps one fast connection from
    // holding the thread's other sockets back.
    for (int loop = 0; loop < 21; ++loop) {
      // A full buffer means one line did not fit in 32768 bytes, so no further progress is
      // possible.
      if (len_ >= sizeof(buffer_)) {
        do_complete(HE_OVERFLOW);
        return;
      }
      size_t read = 0;
      int read_error = 0;
      StreamResult result = stream_->Read(buffer_ + len_, sizeof(buffer_) - len_,
                                          &read, &read_error);
      if (result == SR_BLOCK || result == SR_EOS)
        return;
      if (result == SR_ERROR) {
        OnEvent(stream_, SE_CLOSE, read_error);
        return;
      }
      len_ += read;
      if (!ProcessBuffer())
        return;
    }
    LOG_F(LS_WARNING) << "danger of starvation";
    return;
  }

  if (events & SE_CLOSE) {
    if (stream_)
      stream_->Close();
    HttpError herr;
    // A clean close while receiving may be the legitimate end of a body that runs to the end of
    // the stream; EndOfInput decides.
    if (error == 0) {
      if (mode_ == HM_RECV) {
        EndOfInput();
        return;
      }
      herr = HE_DISCONNECTED;
    } else if (error == 13) {
      herr = HE_AUTH;
    } else if (error == kErrorCertificateExpired) {
      herr = HE_CERTIFICATE_EXPIRED;
    } else {
      LOG_F(LS_ERROR) << "SE_CLOSE error: " << error;
      herr = HE_SOCKET_ERROR;
    }
    // With no transfer running, the close is reported separately through onHttpClosed.
    if (mode_ != HM_NONE)
      do_complete(herr);
    else if (notify_)
      notify_->onHttpClosed(herr);
  }
}

HttpError HttpBase::onHttpRecvLeader(const char* line, size_t len) {
  return data_->ParseLeader(line, len);
}

HttpError HttpBase::onHttpRecvHeader(const char* name, size_t nlen,
                                     const char* value, size_t vlen) {
  data_->ChangeHeader(std::string(name, nlen), std::string(value, vlen),
                      HttpData::HC_AUTO);
  return HE_NONE;
}

HttpError HttpBase::onHttpRecvHeaderComplete(bool chunked, size_t& data_size) {
  // data_size is passed by reference so the owner can shorten or cancel the body.
  return notify_ ? notify_->onHttpHeaderComplete(chunked, data_size) : HE_NONE;
}

HttpError HttpBase::onHttpRecvData(const char* data, size_t len,
                                   size_t& read) {
  if (ignore_data_ || !data_->document) {
    // Bytes that are ignored are still reported as read, so the parser advances past the body.
    read = len;
    return HE_NONE;
  }
  int error = 0;
  StreamResult result = data_->document->Write(data, len, &read, &error);
  if (result == SR_SUCCESS)
    return HE_NONE;
  // Blocking cannot be retried from inside the parser, so it fails the transfer the same way as an
  // error.
  if (result == SR_EOS || result == SR_BLOCK) {
    LOG_F(LS_ERROR) << "Write EOS or block";
  } else {
    LOG_F(LS_ERROR) << "Write error: " << error;
  }
  return HE_STREAM;
}

void HttpBase::onHttpRecvComplete(HttpError err) { do_complete(err); }

}  // namespace talk_base
