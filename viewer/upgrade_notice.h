// The server-upgrade notice: two process-wide flags and the way the notice
// reaches the UI.
//
// "start" sets needCheckServerVer (on by default); the authentication sets
// g_upgrade_pending when it sends the notice and clears it otherwise; the
// controller clears it when the UI answers; the display holds back
// "start_stream" while it is set.
#ifndef VIEWER_UPGRADE_NOTICE_H_
#define VIEWER_UPGRADE_NOTICE_H_

#include <atomic>

extern std::atomic<bool> needCheckServerVer;
extern std::atomic<bool> g_upgrade_pending;

// Sends "connect_ret_cb" with its three strings. The UI bridge installs the
// real sender at start-up; until then (and in tests) nothing is sent beyond
// the log line. May be called from any thread.
typedef void (*connect_ret_sender)(const char* status, const char* server_type,
                                   const char* server_version);
void set_connect_ret_sender(connect_ret_sender sender);
void send_connect_ret(const char* status, const char* server_type, const char* server_version);

#endif  // VIEWER_UPGRADE_NOTICE_H_
