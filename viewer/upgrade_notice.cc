/*
 * Keeps the two notice flags and a swappable sender for connect results. send_connect_ret loads
 * the installed function pointer atomically and does nothing while none is set.
 */
#include "viewer/upgrade_notice.h"

std::atomic<bool> needCheckServerVer{true};
std::atomic<bool> g_upgrade_pending{false};

namespace {
std::atomic<connect_ret_sender> g_sender{nullptr};
}

void set_connect_ret_sender(connect_ret_sender sender) { g_sender.store(sender); }

void send_connect_ret(const char* status, const char* server_type, const char* server_version) {
  connect_ret_sender sender = g_sender.load();
  if (sender) sender(status, server_type, server_version);
}
