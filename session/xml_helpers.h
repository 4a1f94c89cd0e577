// Small helpers for reading and writing description elements, with the
// fixed error texts that the content readers report.
//
// A parse or write that fails stores its reason in the error record when
// the caller gives one (null is allowed) and returns false.
#ifndef SESSION_XML_HELPERS_H_
#define SESSION_XML_HELPERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "xmpp/qname.h"

namespace buzz {
class XmlElement;
}  // namespace buzz

namespace cricket {

struct ParseError {
  std::string text;
};

struct WriteError {
  std::string text;
};

typedef std::vector<buzz::XmlElement*> XmlElements;

// Appends to dest a deep copy of each child element of source, in order
// (text is skipped).
void CopyXmlChildren(const buzz::XmlElement* source, buzz::XmlElement* dest);
// Appends the elements to parent, which takes them.
void AddXmlChildren(buzz::XmlElement* parent, const XmlElements& elements);
// Deep copies of the child elements, owned by the caller.
XmlElements CloneXmlChildren(const buzz::XmlElement* element);

bool FailParse(const std::string& text, ParseError* error);
bool FailWrite(const std::string& text, WriteError* error);

// The first child element with that local name, whatever its namespace.
const buzz::XmlElement* FindXmlChild(const buzz::XmlElement* parent,
                                     const std::string& local_name);
// True with *child set when FindXmlChild finds one. Otherwise fails with
// "element '<parent>' missing required child '<name>" (no closing quote:
// peers compare the text as it has always been written).
bool RequireXmlChild(const buzz::XmlElement* parent,
                     const std::string& local_name,
                     const buzz::XmlElement** child, ParseError* error);

// The attribute's value when present and not empty, else def.
std::string GetXmlAttr(const buzz::XmlElement* element,
                       const buzz::QName& name, const std::string& def);
// The value read as a base-10 number the way strtol reads it (leading
// blanks and a sign, up to the first other character, 0 without a digit;
// clamped to the int range), or def when absent or empty.
int GetXmlAttr(const buzz::XmlElement* element, const buzz::QName& name,
               int def);
// True with the value when the attribute is present (empty counts);
// otherwise fails with "element '<element>' missing required attribute
// '<attribute>'".
bool RequireXmlAttr(const buzz::XmlElement* element, const buzz::QName& name,
                    std::string* value, ParseError* error);

// Appends the attribute as "%d" text, even when one of that name exists.
void AddXmlAttr(buzz::XmlElement* element, const buzz::QName& name,
                int value);
// Makes the value, as "%u" text, the element's body.
void SetXmlBody(buzz::XmlElement* element, uint32_t value);

}  // namespace cricket

#endif  // SESSION_XML_HELPERS_H_
