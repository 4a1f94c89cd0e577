// One queued message: a length and bytes allocated with malloc. The record
// frees the bytes with itself unless they were taken out first.
#ifndef SESSION_CONTROL_DATA_H_
#define SESSION_CONTROL_DATA_H_

#include <cstdlib>

#include "talk/base/message_data.h"

namespace cricket {

class ControlData : public talk_base::MessageData {
 public:
  ControlData(int length, void* data) : m_length(length), m_data(data) {}
  ~ControlData() override { free(m_data); }
  ControlData(const ControlData&) = delete;
  ControlData& operator=(const ControlData&) = delete;

  // The bytes, now the caller's to free.
  void* Take() {
    void* data = m_data;
    m_data = nullptr;
    return data;
  }

  int m_length;
  void* m_data;
};

}  // namespace cricket

#endif  // SESSION_CONTROL_DATA_H_
