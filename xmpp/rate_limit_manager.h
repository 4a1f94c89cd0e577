// Limits how often a named event may happen: at most max_count events in
// any window of per_seconds. A refused event is not recorded, so refusals
// do not extend the wait. Not locked: used on the login thread only.
#ifndef XMPP_RATE_LIMIT_MANAGER_H_
#define XMPP_RATE_LIMIT_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace buzz {

class RateLimitManager {
 public:
  // One event name: the times of its last max_count events.
  struct EventRing {
    int next_index = 0;
    int max_count = 0;
    int per_seconds = 0;
    std::vector<uint32_t> ring;  // 0: never written
  };

  // The ring of that name, or null.
  EventRing* Find(const std::string& name);
  // True when one more event would be allowed now; records nothing.
  bool IsWithinRateLimit(const std::string& name);
  // Records one event now. The first call for a name fixes its limit.
  void RecordEvent(const std::string& name, int max_count, int per_seconds);
  bool CheckAndRecord(const std::string& name, int max_count, int per_seconds,
                      bool always_record = false);

  // The same at a given time (milliseconds of talk_base::Time).
  bool IsWithinRateLimitAt(const std::string& name, uint32_t now);
  void RecordEventAt(const std::string& name, int max_count, int per_seconds,
                     uint32_t now);
  bool CheckAndRecordAt(const std::string& name, int max_count, int per_seconds,
                        bool always_record, uint32_t now);

 private:
  std::map<std::string, std::unique_ptr<EventRing>> rings_;
};

// The limiter that stanza tasks share.
extern RateLimitManager task_rate_manager;

}  // namespace buzz

#endif  // XMPP_RATE_LIMIT_MANAGER_H_
