// The two process-wide flags of the server-upgrade notice.
//
// "start" sets needCheckServerVer (on by default); the authentication sets
// g_upgrade_pending when it sends the notice and clears it otherwise; the
// controller clears it when the UI answers; the display holds back
// "start_stream" while it is set.
#ifndef RUNTIME_UPGRADE_NOTICE_H_
#define RUNTIME_UPGRADE_NOTICE_H_

#include <atomic>

extern std::atomic<bool> needCheckServerVer;
extern std::atomic<bool> g_upgrade_pending;

#endif  // RUNTIME_UPGRADE_NOTICE_H_
