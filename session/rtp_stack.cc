#include "session/rtp_stack.h"

#include "session/ortp_api.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "talk/base/logging.h"

namespace cricket {

namespace {

std::mutex g_mutex;
bool g_initialized = false;
bool g_scheduler = false;

void LogFromStack(const char* domain, BctbxLogLevel level, const char* format,
                  va_list args) {
  char text[512];
  vsnprintf(text, sizeof(text), format, args);
  if (level >= BCTBX_LOG_ERROR)
    LOG(LS_ERROR) << "oRTP: " << text;
  else
    LOG(LS_WARNING) << "oRTP: " << text;
}

void ShutDown() { ortp_exit(); }

void Init_locked() {
  if (g_initialized) return;
  g_initialized = true;
  ortp_init();
  bctbx_set_log_handler(&LogFromStack);
  bctbx_set_log_level(nullptr, BCTBX_LOG_WARNING);
  atexit(&ShutDown);
}

}  // namespace

void RtpStackInit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Init_locked();
}

void RtpStackStartScheduler() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Init_locked();
  if (g_scheduler) return;
  g_scheduler = true;
  ortp_scheduler_init();
}

}  // namespace cricket
