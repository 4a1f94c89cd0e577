// Feeds peer bytes to the STUN reader the way a port receives a datagram,
// and checks what it accepts: the typed lookups work, and a message whose
// attributes were all kept writes back to bytes of the same size that read
// again to the same message (fields the reader ignores, such as reserved
// bits, come back as zeros).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "p2p/stun.h"
#include "talk/base/byte_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  talk_base::ByteBuffer buf(bytes, size);
  cricket::StunMessage msg;
  if (!msg.Read(&buf)) return 0;
  const size_t consumed = size - buf.Length();

  // Every lookup a port or a relay entry makes.
  msg.GetAddress(cricket::STUN_ATTR_MAPPED_ADDRESS);
  msg.GetAddress(cricket::STUN_ATTR_SOURCE_ADDRESS2);
  msg.GetUInt32(cricket::STUN_ATTR_OPTIONS);
  if (const cricket::StunByteStringAttribute* user =
          msg.GetByteString(cricket::STUN_ATTR_USERNAME))
    user->GetString();
  if (const cricket::StunByteStringAttribute* payload =
          msg.GetByteString(cricket::STUN_ATTR_DATA))
    payload->GetString();
  if (const cricket::StunErrorCodeAttribute* error = msg.GetErrorCode())
    error->error_code();

  size_t kept = 0;
  for (const cricket::StunAttribute* attr : msg.attributes())
    kept += 4 + attr->length();
  if (kept > msg.length()) __builtin_trap();
  if (kept == msg.length()) {
    talk_base::ByteBuffer out;
    msg.Write(&out);
    if (out.Length() != consumed) __builtin_trap();
    talk_base::ByteBuffer again(out.Data(), out.Length());
    cricket::StunMessage copy;
    if (!copy.Read(&again) || again.Length() != 0) __builtin_trap();
    talk_base::ByteBuffer out2;
    copy.Write(&out2);
    if (out2.Length() != out.Length() ||
        memcmp(out2.Data(), out.Data(), out.Length()) != 0 ||
        copy.type() != msg.type() ||
        copy.transaction_id() != msg.transaction_id())
      __builtin_trap();
  }
  return 0;
}
