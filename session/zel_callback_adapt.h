// The object through which a channel hands what it receives to its user.
//
// The channel sets data and length (or value, for an MTU) and calls Invoke;
// the adapter reads them during the call only and keeps no pointer to the
// bytes. Invoke runs on whichever thread delivers: a data channel's
// sender/receiver thread, the reader of an RTP channel, or the destroying
// thread for a last audio state. The adapter belongs to whoever registered
// it, never to the channel, and must outlive the channels it is given to.
#ifndef SESSION_ZEL_CALLBACK_ADAPT_H_
#define SESSION_ZEL_CALLBACK_ADAPT_H_

namespace cricket {

class ZEL_CallBackAdapt {
 public:
  ZEL_CallBackAdapt() : m_data(nullptr), m_value(0), m_length(0) {}
  virtual ~ZEL_CallBackAdapt() {}

  // Acts on data, value and length; the base does nothing.
  virtual void Invoke() {}
  // Forgets the bytes handed over; data and value stay.
  virtual void Reset() { m_length = 0; }

  void* m_data;
  int m_value;
  int m_length;
};

}  // namespace cricket

#endif  // SESSION_ZEL_CALLBACK_ADAPT_H_
