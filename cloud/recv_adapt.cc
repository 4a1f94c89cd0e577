/*
 * Invoke hands the stored block unchanged to the callback, when one is set.
 */
#include "cloud/recv_adapt.h"

void RecvAdapt::Invoke() {
  if (callback != nullptr) callback(user, type, m_data, m_length);
}
