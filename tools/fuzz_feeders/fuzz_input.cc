/*
 * Turns the fuzzer's bytes into a flags byte and kind-tagged records, sets process-wide settings
 * once, and checks server records. read_fuzz_input walks a cursor over the data, and joined and
 * has then scan the records by kind.
 */
#include "tools/fuzz_feeders/fuzz_input.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/log.h"
#include "runtime/upgrade_notice.h"

namespace fuzz_feeders {

std::string fuzz_input::joined(uint8_t kind) const {
  std::string out;
  for (const fuzz_record& r : records)
    if (r.kind == kind) out += r.bytes;
  return out;
}

bool fuzz_input::has(uint8_t kind) const {
  for (const fuzz_record& r : records)
    if (r.kind == kind) return true;
  return false;
}

fuzz_input read_fuzz_input(const uint8_t* data, size_t size, uint8_t kinds) {
  fuzz_input input;
  if (size == 0) return input;
  input.flags = data[0];
  size_t pos = 1;
  // Fewer than three bytes left cannot hold a header, so they are dropped. The length is clamped
  // to what remains: with size 10 and pos 1, a header of 00 ff ff gives min(65535, 6) = 6, and pos
  // ends at 10.
  while (pos + 3 <= size) {
    const uint8_t kind = static_cast<uint8_t>(data[pos] % kinds);
    const size_t len = std::min<size_t>(static_cast<size_t>(data[pos + 1]) << 8 | data[pos + 2],
                                        size - pos - 3);
    pos += 3;
    input.records.push_back({kind, std::string(reinterpret_cast<const char*>(data + pos), len)});
    pos += len;
  }
  return input;
}

void prepare_fuzz_process() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  // The last argument 0 keeps any VEXA_LOG already set, while the settings below pass 1 and always
  // override.
  setenv("VEXA_LOG", "/dev/null", 0);
  vexa::log_reopen();
  // Guards against a hang only: every read ends at the end of the input.
  setenv("VEXA_LAN_CONNECT_BUDGET_MS", "10000", 1);
  setenv("VEXA_LAN_CONNECT_RETRY_MS", "100", 1);
  setenv("VEXA_LAN_AUTH_CONNECT_TIMEOUT_MS", "10000", 1);
  setenv("VEXA_LAN_REPLY_TIMEOUT_MS", "10000", 1);
  setenv("VEXA_CLOUD_REPLY_TIMEOUT_MS", "60000", 1);
  setenv("VEXA_CLOUD_LOGIN_WAIT_SECONDS", "1", 1);
  setenv("VEXA_LAN_NOT_READY_SLEEP_MS", "0", 1);
  needCheckServerVer.store(false);
  // A write to a closed socket then fails with an error instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
}

bool sound_server_record(const _server_info& record, const char* addr) {
  // A length equal to the field size means there is no terminator within the field, so this is
  // rejected before strlen is used.
  if (strnlen(record.name, sizeof(record.name)) == sizeof(record.name)) return false;
  if (strnlen(record.uid, sizeof(record.uid)) == sizeof(record.uid)) return false;
  const size_t uid_len = strlen(record.uid);
  if (uid_len != 0 && uid_len != 32) return false;
  for (size_t i = 0; i < uid_len; ++i)
    if (!strchr("0123456789abcdef", record.uid[i])) return false;
  return strncmp(record.addr, addr, sizeof(record.addr)) == 0;
}

}  // namespace fuzz_feeders
