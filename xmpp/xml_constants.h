// The XML words that the tree, the printer and the parser share. Each is
// built on its first request (safe in other units' static initialisers) and
// lives until the process exits.
#ifndef XMPP_XML_CONSTANTS_H_
#define XMPP_XML_CONSTANTS_H_

#include <string>

namespace buzz {

class XmlConstants {
 public:
  // The one empty string that every lookup finding nothing returns.
  static const std::string& empty_string();
  static const std::string& encoding_string();  // "encoding"
  static const std::string& version_string();   // "version"
  static const std::string& xml_string();       // "xml"
  static const std::string& xmlns_string();     // "xmlns"
  // The namespaces bound to the prefixes xml and xmlns.
  static const std::string& xml_namespace();
  static const std::string& xmlns_namespace();
};

}  // namespace buzz

#endif  // XMPP_XML_CONSTANTS_H_
