// The product log stream.
//
// Product code (the ZEL classes, the cloud module and the product's additions
// to the transport) logs through ZelLogMessage. Unlike a plain LogMessage
// every product line is built, whatever the thresholds, because it is also
// handed to two callbacks when they are installed: the host log callback of
// the cloud context record and the process-wide ZelLogFunc. Both are called
// on the thread that writes the line. Sensitive lines reach neither.
//
// Error lines are "0x", the product error code in lower-case hexadecimal,
// ":" and a description:
//   ZLOG_ERROR_CODE(0xa1020004) << "XMPP Related Error Happened(...).";
#ifndef TALK_BASE_ZEL_LOG_MESSAGE_H_
#define TALK_BASE_ZEL_LOG_MESSAGE_H_

#include <cstdint>
#include <ios>

#include "talk/base/logging.h"

// The host log callback: level (Verbose 3, Info 1, Warning 2, Error 0) and
// the line's text without a newline.
typedef void (*ZelHostLogCallback)(int level, const char* text);

// Returns the host log callback installed right now, or null. The cloud
// module registers one that reads its context record (g_ctx->log_cb), so
// the log does not depend on the cloud module.
typedef ZelHostLogCallback (*ZelHostLogSource)();
void ZelSetHostLogSource(ZelHostLogSource source);

// The process-wide product callback: level = severity (1 to 4), a format
// ("%s") and its arguments.
typedef void (*ZelLogFuncType)(int level, const char* format, ...);
void ZelSetLogFunc(ZelLogFuncType func);

class ZelLogMessage : public talk_base::LogMessage {
 public:
  // A non-null tag replaces the error-context text with "[tag] ".
  ZelLogMessage(const char* file, int line, talk_base::LoggingSeverity sev,
                talk_base::LogErrorContext err_ctx = talk_base::ERRCTX_NONE,
                int err = 0, const char* tag = nullptr);
  ~ZelLogMessage() override;

 private:
  int zel_severity_;
};

#define ZLOG(sev) \
  ZelLogMessage(__FILE__, __LINE__, ::talk_base::sev).stream()

// Starts a product error line; the stream stays hexadecimal for the rest of
// the line.
#define ZLOG_ERROR_CODE(code)                                   \
  ZLOG(LS_ERROR) << "0x" << std::hex << static_cast<uint32_t>(code) << ":"

#endif  // TALK_BASE_ZEL_LOG_MESSAGE_H_
