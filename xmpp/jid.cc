/*
 * Holds an XMPP address as one pointer to a reference-counted record of node, domain and resource,
 * with null standing for the empty JID. The text constructor splits at the first slash and at an @
 * before it. Prepare then runs each part through its table and yields a record only when all parts
 * pass and the domain is non-empty. Copies share the record, and the last Release frees it.
 */
#include "xmpp/jid.h"

#include <cctype>
#include <cstring>

#include "talk/base/logging.h"
#include "xmpp/xml_constants.h"

namespace buzz {

namespace {

// Prepared parts of this length or longer are refused.
const size_t kMaxPartLength = 1024;
const size_t kMaxLabelLength = 63;

// The control bytes neither a node nor a resource may hold.
bool IsRefusedControl(char ch) {
  unsigned char u = static_cast<unsigned char>(ch);
  return u <= 0x17 || u == 0x7f;
}

// Prepares node or resource bytes: ASCII through the part's table, the
// others unchanged or (nodes) through the locale's tolower.
std::string PrepPart(const std::string& part, char (*ascii)(char, bool*),
                     bool lower_high, bool* valid) {
  std::string out;
  out.reserve(part.size());
  for (char ch : part) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u < 0x80)
      out += ascii(ch, valid);
    else
      out += lower_high ? static_cast<char>(tolower(u)) : ch;
    // Stops at the first refused byte; Prepare shares *valid across all three parts.
    if (!*valid) return out;
  }
  // The limit applies after preparation: a 1023-byte part passes, a 1024-byte part is refused.
  if (out.size() >= kMaxPartLength) *valid = false;
  return out;
}

}  // namespace

Jid::Jid() : data_(nullptr) {}

Jid::Jid(const std::string& jid_string) : data_(nullptr) {
  if (jid_string.empty()) return;
  size_t slash = jid_string.find('/');
  std::string resource;
  if (slash != std::string::npos) resource = jid_string.substr(slash + 1);
  size_t at = jid_string.find('@');
  size_t domain_start = 0;
  std::string node;
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    node = jid_string.substr(0, at);
    domain_start = at + 1;
  }
  size_t domain_end = slash == std::string::npos ? jid_string.size() : slash;
  // An empty domain, as in "a@", "a@/r" or "/r", leaves the empty JID.
  if (domain_end <= domain_start) return;
  data_ =
      Prepare(node, jid_string.substr(domain_start, domain_end - domain_start),
              resource);
}

// The parts are not split, so an @ or / in them is judged by each part's table: refused in a node
// or domain, kept in a resource.
Jid::Jid(const std::string& node, const std::string& domain,
         const std::string& resource)
    : data_(domain.empty() ? nullptr : Prepare(node, domain, resource)) {}

// The record's domain is empty, so IsValid and IsBare are false and ToString is empty, but Node
// returns the text and two such JIDs of one text compare equal.
Jid::Jid(bool is_special, const std::string& special)
    : data_(is_special ? new Data(special, "", "") : nullptr) {}

Jid::Jid(const Jid& other) : data_(other.data_) {
  if (data_) data_->AddRef();
}

Jid::~Jid() {
  if (data_) data_->Release();
}

// Taking the new reference before dropping the old one keeps self-assignment from freeing the
// record while it is still held.
Jid& Jid::operator=(const Jid& other) {
  if (other.data_) other.data_->AddRef();
  if (data_) data_->Release();
  data_ = other.data_;
  return *this;
}

Jid::Data* Jid::Prepare(const std::string& node, const std::string& domain,
                        const std::string& resource) {
  bool valid = true;
  std::string prepped_node = PrepNode(node, &valid);
  std::string prepped_domain = PrepDomain(domain, &valid);
  std::string prepped_resource = PrepResource(resource, &valid);
  if (!valid || prepped_domain.empty()) return nullptr;
  return new Data(prepped_node, prepped_domain, prepped_resource);
}

const std::string& Jid::Node() const {
  return data_ ? data_->node_ : XmlConstants::empty_string();
}

const std::string& Jid::Domain() const {
  return data_ ? data_->domain_ : XmlConstants::empty_string();
}

const std::string& Jid::Resource() const {
  return data_ ? data_->resource_ : XmlConstants::empty_string();
}

bool Jid::IsValid() const { return data_ && !data_->domain_.empty(); }

bool Jid::IsFull() const { return IsValid() && !data_->resource_.empty(); }

// The empty JID counts as bare (with a verbose log line), while a special JID with no domain does
// not.
bool Jid::IsBare() const {
  if (data_ == nullptr) {
    LOG(LS_VERBOSE) << "Warning: Calling IsBare() on the empty jid";
    return true;
  }
  return IsValid() && data_->resource_.empty();
}

Jid Jid::BareJid() const {
  if (!IsValid()) return Jid();
  if (data_->resource_.empty()) return *this;
  return Jid(data_->node_, data_->domain_, "");
}

std::string Jid::ToString() const {
  if (!IsValid()) return std::string();
  std::string out;
  if (!data_->node_.empty()) out = data_->node_ + "@";
  out += data_->domain_;
  if (!data_->resource_.empty()) out += "/" + data_->resource_;
  return out;
}

bool Jid::operator==(const Jid& other) const {
  if (data_ == other.data_) return true;
  if (data_ == nullptr || other.data_ == nullptr) return false;
  return data_->node_ == other.data_->node_ &&
         data_->domain_ == other.data_->domain_ &&
         data_->resource_ == other.data_->resource_;
}

bool Jid::BareEquals(const Jid& other) const {
  if (data_ == other.data_) return true;
  if (data_ == nullptr || other.data_ == nullptr) return false;
  return data_->node_ == other.data_->node_ &&
         data_->domain_ == other.data_->domain_;
}

// The empty JID sorts before all others, then node, domain and resource each by
// std::string::compare, so "a@z" sorts before "b@a".
int Jid::Compare(const Jid& other) const {
  if (data_ == other.data_) return 0;
  if (data_ == nullptr) return -1;
  if (other.data_ == nullptr) return 1;
  int r = data_->node_.compare(other.data_->node_);
  if (r != 0) return r;
  r = data_->domain_.compare(other.data_->domain_);
  if (r != 0) return r;
  return data_->resource_.compare(other.data_->resource_);
}

// Example: a JID with only domain "ab" gives 5*0+97 = 97, then 5*97+98 = 583.
uint32_t Jid::Hash() const {
  uint32_t h = 0;
  if (data_ == nullptr) return h;
  for (const std::string* part :
       {&data_->node_, &data_->domain_, &data_->resource_})
    for (unsigned char b : *part) h = 5u * h + b;
  return h;
}

std::string Jid::PrepNode(const std::string& node, bool* valid) {
  return PrepPart(node, &PrepNodeAscii, true, valid);
}

// Control bytes and the nine listed punctuation characters are refused; upper-case ASCII is
// lowered, so "Bob" becomes "bob".
char Jid::PrepNodeAscii(char ch, bool* valid) {
  if (IsRefusedControl(ch)) {
    *valid = false;
    return 0;
  }
  switch (ch) {
    case ' ':
    case '"':
    case '&':
    case '\'':
    case '/':
    case ':':
    case '<':
    case '>':
    case '@':
      *valid = false;
      return 0;
  }
  if (ch >= 'A' && ch <= 'Z') return static_cast<char>(ch + ('a' - 'A'));
  return ch;
}

std::string Jid::PrepResource(const std::string& resource, bool* valid) {
  return PrepPart(resource, &PrepResourceAscii, false, valid);
}

char Jid::PrepResourceAscii(char ch, bool* valid) {
  if (IsRefusedControl(ch)) {
    *valid = false;
    return 0;
  }
  return ch;
}

// Splits at each dot and prepares every label, including an empty one, so "a..b" and "a." fail on
// a zero-length label, while "Example.COM" becomes "example.com".
std::string Jid::PrepDomain(const std::string& domain, bool* valid) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t dot = domain.find('.', start);
    size_t end = dot == std::string::npos ? domain.size() : dot;
    PrepDomainLabel(domain, start, end, &out, valid);
    if (!*valid) return out;
    if (dot == std::string::npos) break;
    out += '.';
    start = dot + 1;
  }
  if (out.size() >= kMaxPartLength) *valid = false;
  return out;
}

void Jid::PrepDomainLabel(const std::string& domain, size_t start, size_t end,
                          std::string* buf, bool* valid) {
  size_t label_start = buf->size();
  for (size_t i = start; i < end; ++i) {
    char ch = domain[i];
    unsigned char u = static_cast<unsigned char>(ch);
    *buf += u >= 0x80 ? ch : PrepDomainLabelAscii(ch, valid);
    if (!*valid) return;
  }
  size_t len = buf->size() - label_start;
  // A label must be 1 to 63 bytes and must not start or end with a hyphen: "-a" and "a-" fail,
  // "a-b" passes.
  if (len < 1 || len > kMaxLabelLength || (*buf)[label_start] == '-' ||
      buf->back() == '-')
    *valid = false;
}

char Jid::PrepDomainLabelAscii(char ch, bool* valid) {
  if (ch >= 'A' && ch <= 'Z') return static_cast<char>(ch + ('a' - 'A'));
  if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')
    return ch;
  *valid = false;
  return 0;
}

}  // namespace buzz
