// The namespace declarations in force, frame by frame: which namespace a
// prefix stands for (the parser's side) and which prefix to write for a
// namespace (the printer's side). The prefixes xml and xmlns are fixed and
// never stored.
#ifndef XMPP_XMLNS_STACK_H_
#define XMPP_XMLNS_STACK_H_

#include <string>
#include <utility>
#include <vector>

#include "xmpp/qname.h"

namespace buzz {

class XmlnsStack {
 public:
  void PushFrame();
  // Drops every declaration made since the matching PushFrame.
  void PopFrame();

  // Declares prefix (empty: the default namespace) in the innermost frame.
  void AddXmlns(const std::string& prefix, const std::string& ns);
  // Drops the most recent declaration.
  void RemoveXmlns();

  // The namespace the prefix stands for, or null when none.
  const std::string* NsForPrefix(const std::string& prefix) const;
  bool PrefixMatchesNs(const std::string& prefix, const std::string& ns) const;
  // A prefix that can be written for ns as things stand, and whether one
  // was found.
  std::pair<std::string, bool> PrefixForNs(const std::string& ns,
                                           bool is_attr) const;
  // Makes ns writable: (empty, false) when a prefix exists already, else a
  // newly generated and declared prefix with true.
  std::pair<std::string, bool> AddNewPrefix(const std::string& ns,
                                            bool is_attr);
  // "prefix:local", or the local part alone.
  std::string FormatQName(const QName& name, bool is_attr) const;

  void Reset();

 private:
  // Pairs of strings in declaration order: prefix, then namespace.
  std::vector<std::string> decls_;
  // Per open frame: the size of decls_ when it was opened.
  std::vector<size_t> frames_;
};

}  // namespace buzz

#endif  // XMPP_XMLNS_STACK_H_
