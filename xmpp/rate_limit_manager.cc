/*
 * Keeps, for each event name, a ring of the times of its last max_count events in milliseconds. A
 * check compares the oldest of these with the window, and recording overwrites it.
 */
#include "xmpp/rate_limit_manager.h"

#include "talk/base/time_utils.h"

namespace buzz {

RateLimitManager task_rate_manager;

RateLimitManager::EventRing* RateLimitManager::Find(const std::string& name) {
  auto it = rings_.find(name);
  return it == rings_.end() ? nullptr : it->second.get();
}

bool RateLimitManager::IsWithinRateLimitAt(const std::string& name,
                                           uint32_t now) {
  EventRing* ring = Find(name);
  if (ring == nullptr) return true;
  // The max_count-th most recent event must lie a whole window back.
  uint32_t oldest = ring->ring[ring->next_index];
  // A slot still at 0 means there have been fewer than max_count events so far, so the event is
  // allowed.
  if (oldest == 0) return true;
  uint32_t window = static_cast<uint32_t>(ring->per_seconds) * 1000u;
  // Example: with a limit of 3 per 10 s and events at 1000, 2000 and 3000 ms, the oldest is 1000,
  // so 11000 ms is allowed and 10999 is not.
  return talk_base::TimeDiff(now, oldest + window) >= 0;
}

void RateLimitManager::RecordEventAt(const std::string& name, int max_count,
                                     int per_seconds, uint32_t now) {
  EventRing* ring = Find(name);
  if (ring == nullptr) {
    // A limit below 1 creates no ring, so that name stays unlimited.
    if (max_count < 1) return;
    std::unique_ptr<EventRing> created(new EventRing);
    created->max_count = max_count;
    created->per_seconds = per_seconds;
    created->ring.assign(max_count, 0);
    ring = created.get();
    rings_[name] = std::move(created);
  }
  // Overwrites the oldest time; an existing ring keeps the limit of its first call and ignores
  // these arguments.
  ring->ring[ring->next_index] = now;
  ring->next_index = (ring->next_index + 1) % ring->max_count;
}

bool RateLimitManager::CheckAndRecordAt(const std::string& name, int max_count,
                                        int per_seconds, bool always_record,
                                        uint32_t now) {
  bool allowed = IsWithinRateLimitAt(name, now);
  // With always_record a refused event is recorded too, which pushes the next allowed time later.
  if (allowed || always_record)
    RecordEventAt(name, max_count, per_seconds, now);
  return allowed;
}

bool RateLimitManager::IsWithinRateLimit(const std::string& name) {
  return IsWithinRateLimitAt(name, talk_base::Time());
}

void RateLimitManager::RecordEvent(const std::string& name, int max_count,
                                   int per_seconds) {
  RecordEventAt(name, max_count, per_seconds, talk_base::Time());
}

bool RateLimitManager::CheckAndRecord(const std::string& name, int max_count,
                                      int per_seconds, bool always_record) {
  return CheckAndRecordAt(name, max_count, per_seconds, always_record,
                          talk_base::Time());
}

}  // namespace buzz
