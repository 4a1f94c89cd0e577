// Announces what kind of device this client is as a presence whose
// capabilities element carries the product's device attributes: device
// type and name, version, local IP address and whether it offers UPnP port
// mappings. The call client sends it once when the stream opens, right after
// its own presence. The task takes no stanzas; it sends the last stanza
// built before it starts and ends.
//
// Threads: the login thread, under the login's XMPP client.
#ifndef CLOUD_DEVICE_STATUS_OUT_TASK_H_
#define CLOUD_DEVICE_STATUS_OUT_TASK_H_

#include <string>

#include "talk/base/scoped_ptr.h"
#include "xmpp/xmpp_engine.h"
#include "xmpp/xmpp_task.h"

namespace buzz {

struct DeviceStatus {
  std::string device_type;
  std::string device_name;
  std::string version;
  std::string ip;
  std::string upnp;  // "true" or "false"
};

class DeviceStatusOutTask : public XmppTask {
 public:
  explicit DeviceStatusOutTask(talk_base::Task* parent);

  // 2 (bad state) once the task has started; otherwise builds the stanza in
  // place of any earlier one and answers 0.
  XmppReturnStatus Send(const DeviceStatus& status);

  // The presence element for a record (the caller owns it).
  static XmlElement* TranslateStatus(const DeviceStatus& status);

 protected:
  int ProcessStart() override;

 private:
  talk_base::scoped_ptr<XmlElement> stanza_;
};

}  // namespace buzz

#endif  // CLOUD_DEVICE_STATUS_OUT_TASK_H_
