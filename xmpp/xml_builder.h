// Builds one element tree from the events of an XmlParser.
#ifndef XMPP_XML_BUILDER_H_
#define XMPP_XML_BUILDER_H_

#include <vector>

#include "talk/base/scoped_ptr.h"
#include "xmpp/xml_parser.h"

namespace buzz {

class XmlElement;

class XmlBuilder : public XmlParseHandler {
 public:
  XmlBuilder();
  virtual ~XmlBuilder();

  // One element with its attributes, names resolved in context; null (and
  // nothing raised) when a name has an unbound prefix or a namespaced
  // attribute repeats.
  static XmlElement* BuildElement(XmlParseContext* context, const char* name,
                                  const char** atts);

  void StartElement(XmlParseContext* context, const char* name,
                    const char** atts) override;
  void EndElement(XmlParseContext* context, const char* name) override;
  void CharacterData(XmlParseContext* context, const char* text,
                     int len) override;
  void Error(XmlParseContext* context, XML_Error code) override;

  // Hands the root to the caller (null when none was built).
  XmlElement* CreateElement();
  // The root, still owned by the builder.
  XmlElement* BuiltElement() { return root_.get(); }
  void Reset();

 private:
  XmlElement* current_;
  talk_base::scoped_ptr<XmlElement> root_;
  // Per open element: its parent (null for the root).
  std::vector<XmlElement*> parents_;
};

}  // namespace buzz

#endif  // XMPP_XML_BUILDER_H_
