// Prints an element tree as compact XML: no declaration, no whitespace,
// empty elements as "/>", each namespace declared on the element where it
// is first needed (a prefix is generated when none is in force).
#ifndef XMPP_XML_PRINTER_H_
#define XMPP_XML_PRINTER_H_

#include <iosfwd>
#include <string>

namespace buzz {

class XmlElement;

class XmlPrinter {
 public:
  // predeclared holds count strings, pairs of prefix and namespace that
  // count as declared before the element (names in them print with those
  // prefixes and without declarations).
  static void PrintXml(std::ostream* out, const XmlElement* element,
                       const std::string* predeclared, int count);
  static void PrintXml(std::ostream* out, const XmlElement* element) {
    PrintXml(out, element, nullptr, 0);
  }
};

}  // namespace buzz

#endif  // XMPP_XML_PRINTER_H_
