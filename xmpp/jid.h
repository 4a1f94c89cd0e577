// XMPP addresses: node@domain/resource as a small shared value.
//
// Parsing splits the text and prepares each part with fixed ASCII tables
// (node and domain lower-cased, resource unchanged); a text that fails is
// the empty JID, which callers test with IsValid. Records are immutable and
// reference counted without a lock: a JID and its copies stay on one
// thread.
#ifndef XMPP_JID_H_
#define XMPP_JID_H_

#include <cstdint>
#include <string>

namespace buzz {

class Jid {
 public:
  // The empty (invalid) JID.
  Jid();
  // Parses text; the empty JID when it is empty or invalid.
  explicit Jid(const std::string& jid_string);
  // From the parts, each prepared as in parsing; the empty JID when the
  // domain is empty or a part is invalid.
  Jid(const std::string& node, const std::string& domain,
      const std::string& resource);
  // With is_special set: the text as an unprepared node, no domain (not
  // valid, prints as the empty string). Otherwise the empty JID.
  Jid(bool is_special, const std::string& special);
  Jid(const Jid& other);
  ~Jid();
  Jid& operator=(const Jid& other);

  const std::string& Node() const;
  const std::string& Domain() const;
  const std::string& Resource() const;

  bool IsValid() const;
  bool IsFull() const;
  bool IsBare() const;
  // Node and domain only; shares the record when there is no resource.
  Jid BareJid() const;
  std::string ToString() const;

  bool operator==(const Jid& other) const;
  bool operator!=(const Jid& other) const { return !(*this == other); }
  bool BareEquals(const Jid& other) const;
  // The empty JID first; then nodes, domains, resources, byte-wise.
  int Compare(const Jid& other) const;
  uint32_t Hash() const;

  // The preparation tables. Each sets *valid to false on a refused byte or
  // length and leaves it alone otherwise.
  static std::string PrepNode(const std::string& node, bool* valid);
  static char PrepNodeAscii(char ch, bool* valid);
  static std::string PrepResource(const std::string& resource, bool* valid);
  static char PrepResourceAscii(char ch, bool* valid);
  static std::string PrepDomain(const std::string& domain, bool* valid);
  static void PrepDomainLabel(const std::string& domain, size_t start,
                              size_t end, std::string* buf, bool* valid);
  static char PrepDomainLabelAscii(char ch, bool* valid);

 private:
  class Data {
   public:
    Data(const std::string& node, const std::string& domain,
         const std::string& resource)
        : node_(node), domain_(domain), resource_(resource), refcount_(1) {}
    void AddRef() { ++refcount_; }
    void Release() {
      if (--refcount_ == 0) delete this;
    }

    const std::string node_;
    const std::string domain_;
    const std::string resource_;

   private:
    int32_t refcount_;
  };

  // Prepares the three parts; the record, or null when a part is invalid or
  // the domain is empty.
  static Data* Prepare(const std::string& node, const std::string& domain,
                       const std::string& resource);

  Data* data_;
};

}  // namespace buzz

#endif  // XMPP_JID_H_
