/*
 * Defines both flags: the server-version check starts enabled and no upgrade is pending.
 */
#include "runtime/upgrade_notice.h"

std::atomic<bool> needCheckServerVer{true};
std::atomic<bool> g_upgrade_pending{false};
