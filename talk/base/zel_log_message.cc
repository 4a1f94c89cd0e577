/*
 * Sends each product log line to two optional callbacks before the base LogMessage destructor
 * writes it. The setters store both callbacks in atomics and the destructor loads them for every
 * line, so a change made on any thread applies from the next line written.
 */
#include "talk/base/zel_log_message.h"

#include <atomic>
#include <string>

namespace {

std::atomic<ZelHostLogSource> g_host_log_source{nullptr};
std::atomic<ZelLogFuncType> g_zel_log_func{nullptr};

// Severity to the host callback's level; -1 for lines it never receives.
int HostLevel(int severity) {
  switch (severity) {
    case talk_base::LS_VERBOSE: return 3;
    case talk_base::LS_INFO: return 1;
    case talk_base::LS_WARNING: return 2;
    case talk_base::LS_ERROR: return 0;
    default: return -1;
  }
}

}  // namespace

void ZelSetHostLogSource(ZelHostLogSource source) {
  g_host_log_source.store(source);
}

void ZelSetLogFunc(ZelLogFuncType func) { g_zel_log_func.store(func); }

ZelLogMessage::ZelLogMessage(const char* file, int line,
                             talk_base::LoggingSeverity sev,
                             talk_base::LogErrorContext err_ctx, int err,
                             const char* tag)
    : talk_base::LogMessage(file, line, sev, err_ctx, err),
      zel_severity_(sev) {
  if (tag != nullptr) set_extra(std::string("[") + tag + "] ");
}

ZelLogMessage::~ZelLogMessage() {
  int level = HostLevel(zel_severity_);
  if (level < 0) return;  // Sensitive lines stay in the process
  // The tag prefix goes before the built text, and both callbacks get this same scrubbed text.
  const std::string text = talk_base::ScrubSecrets(extra() + BuiltText());

  ZelHostLogSource source = g_host_log_source.load();
  ZelHostLogCallback host = source != nullptr ? source() : nullptr;
  if (host != nullptr) host(level, text.c_str());

  ZelLogFuncType func = g_zel_log_func.load();
  // Passing the line as the "%s" argument keeps a percent sign in it from being read as a format.
  if (func != nullptr) func(zel_severity_, "%s", text.c_str());
  // ~LogMessage then writes the line by the thresholds.
}
