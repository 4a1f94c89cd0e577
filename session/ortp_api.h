// oRTP's interface, for the files that call the RTP stack. Include it
// before anything that includes talk/base/logging.h: bctoolbox pulls in
// <syslog.h>, whose LOG_ERR priority would clash with the LOG_ERR log macro.
#ifndef SESSION_ORTP_API_H_
#define SESSION_ORTP_API_H_

#include <bctoolbox/logging.h>
#include <ortp/ortp.h>

#undef LOG_ERR

#endif  // SESSION_ORTP_API_H_
