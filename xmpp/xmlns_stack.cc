/*
 * Keeps namespace declarations as a flat vector of prefix and namespace strings, with frames
 * recording how far to truncate on PopFrame, and answers lookups in both directions by scanning
 * from the newest pair back, so an inner declaration shadows an outer one. The printer pushes a
 * frame per element, adds declarations, and asks AddNewPrefix and FormatQName which prefix to
 * write. The xml and xmlns prefixes and namespaces are answered from XmlConstants without being
 * stored.
 */
#include "xmpp/xmlns_stack.h"

#include "xmpp/xml_constants.h"

namespace buzz {

void XmlnsStack::PushFrame() { frames_.push_back(decls_.size()); }

void XmlnsStack::PopFrame() {
  // A pop without a matching push does nothing.
  if (frames_.empty()) return;
  decls_.resize(frames_.back());
  frames_.pop_back();
}

void XmlnsStack::AddXmlns(const std::string& prefix, const std::string& ns) {
  decls_.push_back(prefix);
  decls_.push_back(ns);
}

void XmlnsStack::RemoveXmlns() {
  // Removes one pair; with fewer than two strings it does nothing.
  if (decls_.size() >= 2) decls_.resize(decls_.size() - 2);
}

namespace {

// Matches c against a lowercase ASCII letter or its uppercase form, which is 32 lower.
bool IsXmlLetter(char c, char lower) { return c == lower || c == lower - 32; }

}  // namespace

const std::string* XmlnsStack::NsForPrefix(const std::string& prefix) const {
  // Any prefix starting with xml in any letter case is reserved: exactly "xml" and "xmlns" map to
  // their fixed namespaces, and every other such prefix is unbound even if declared.
  if (prefix.size() >= 3 && IsXmlLetter(prefix[0], 'x') &&
      IsXmlLetter(prefix[1], 'm') && IsXmlLetter(prefix[2], 'l')) {
    if (prefix == XmlConstants::xml_string())
      return &XmlConstants::xml_namespace();
    if (prefix == XmlConstants::xmlns_string())
      return &XmlConstants::xmlns_namespace();
    return nullptr;
  }
  for (size_t i = decls_.size(); i >= 2; i -= 2) {
    if (decls_[i - 2] == prefix) return &decls_[i - 1];
  }
  // An undeclared empty prefix stands for the empty namespace.
  if (prefix.empty()) return &XmlConstants::empty_string();
  return nullptr;
}

bool XmlnsStack::PrefixMatchesNs(const std::string& prefix,
                                 const std::string& ns) const {
  const std::string* match = NsForPrefix(prefix);
  return match != nullptr && *match == ns;
}

std::pair<std::string, bool> XmlnsStack::PrefixForNs(const std::string& ns,
                                                     bool is_attr) const {
  if (ns == XmlConstants::xml_namespace())
    return std::make_pair(XmlConstants::xml_string(), true);
  if (ns == XmlConstants::xmlns_namespace())
    return std::make_pair(XmlConstants::xmlns_string(), true);
  // An unprefixed attribute is in no namespace, so an attribute goes without a prefix only for the
  // empty namespace; an element goes without one when the default namespace in force is ns.
  if (is_attr ? ns.empty() : PrefixMatchesNs(std::string(), ns))
    return std::make_pair(std::string(), true);
  for (size_t i = decls_.size(); i >= 2; i -= 2) {
    const std::string& prefix = decls_[i - 2];
    // A match counts only if no later declaration rebinds the same prefix, which PrefixMatchesNs
    // checks by resolving it again; the empty prefix is skipped for attributes.
    if (decls_[i - 1] == ns && !(is_attr && prefix.empty()) &&
        PrefixMatchesNs(prefix, ns))
      return std::make_pair(prefix, true);
  }
  return std::make_pair(std::string(), false);
}

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A short prefix suggested by the namespace's last word, ignoring a short
// trailing extension.
std::string PrefixBase(const std::string& ns) {
  size_t end = ns.size();
  size_t dot = ns.rfind('.');
  // A last dot followed by at most four characters is cut off, so for "urn:x:foo.dtd" the search
  // ends before ".dtd".
  if (dot != std::string::npos && ns.size() - dot <= 5) end = dot;
  size_t last = end;
  while (last > 0 && !IsAsciiLetter(ns[last - 1])) --last;
  // A namespace with no letters before the cut gets "ns".
  if (last == 0) return "ns";
  size_t first = last - 1;
  while (first > 0 && IsAsciiLetter(ns[first - 1])) --first;
  size_t len = last - first;
  // Words of up to four letters are kept whole and longer ones cut to three, then lowercased:
  // "jabber:client" gives "cli", "urn:x:ping" gives "ping".
  std::string base = ns.substr(first, len <= 4 ? len : 3);
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // A base starting with xml would be a reserved prefix, so it falls back to "ns".
  if (base.compare(0, 3, "xml") == 0) return "ns";
  return base;
}

}  // namespace

std::pair<std::string, bool> XmlnsStack::AddNewPrefix(const std::string& ns,
                                                      bool is_attr) {
  if (PrefixForNs(ns, is_attr).second)
    return std::make_pair(std::string(), false);
  std::string base = PrefixBase(ns);
  std::string candidate = base;
  // Appends 2, 3, ... until NsForPrefix finds no binding, giving "cli", then "cli2", then "cli3".
  for (int counter = 2; NsForPrefix(candidate) != nullptr; ++counter)
    candidate = base + std::to_string(counter);
  AddXmlns(candidate, ns);
  return std::make_pair(candidate, true);
}

std::string XmlnsStack::FormatQName(const QName& name, bool is_attr) const {
  std::pair<std::string, bool> prefix = PrefixForNs(name.Namespace(), is_attr);
  // When no prefix is found, or the prefix is empty, the local part is printed alone.
  if (prefix.second && !prefix.first.empty())
    return prefix.first + ":" + name.LocalPart();
  return name.LocalPart();
}

void XmlnsStack::Reset() {
  decls_.clear();
  frames_.clear();
}

}  // namespace buzz
