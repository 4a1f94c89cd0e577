/*
 * Thin wrappers over buzz::XmlElement for the description readers and writers. Copies made here
 * are owned by the caller or by the element they are added to, and every failure goes through
 * FailParse or FailWrite, so a reader can return its result directly.
 */
#include "session/xml_helpers.h"

#include <climits>
#include <cstdlib>

#include "xmpp/xml_element.h"

namespace cricket {

void CopyXmlChildren(const buzz::XmlElement* source, buzz::XmlElement* dest) {
  // Each copy comes from XmlElement's copy constructor, so the child's whole subtree is duplicated
  // and dest owns it.
  for (const buzz::XmlElement* child = source->FirstElement(); child;
       child = child->NextElement())
    dest->AddElement(new buzz::XmlElement(*child));
}

void AddXmlChildren(buzz::XmlElement* parent, const XmlElements& elements) {
  // Afterwards the vector's pointers belong to parent, and the caller must not delete them.
  for (buzz::XmlElement* element : elements) parent->AddElement(element);
}

XmlElements CloneXmlChildren(const buzz::XmlElement* element) {
  XmlElements copies;
  for (const buzz::XmlElement* child = element->FirstElement(); child;
       child = child->NextElement())
    copies.push_back(new buzz::XmlElement(*child));
  return copies;
}

bool FailParse(const std::string& text, ParseError* error) {
  // The error record is optional; the false return lets callers write return FailParse(...).
  if (error) error->text = text;
  return false;
}

bool FailWrite(const std::string& text, WriteError* error) {
  if (error) error->text = text;
  return false;
}

const buzz::XmlElement* FindXmlChild(const buzz::XmlElement* parent,
                                     const std::string& local_name) {
  for (const buzz::XmlElement* child = parent->FirstElement(); child;
       child = child->NextElement())
    if (child->Name().LocalPart() == local_name) return child;
  return nullptr;
}

bool RequireXmlChild(const buzz::XmlElement* parent,
                     const std::string& local_name,
                     const buzz::XmlElement** child, ParseError* error) {
  *child = FindXmlChild(parent, local_name);
  if (*child) return true;
  return FailParse("element '" + parent->Name().Merged() +
                       "' missing required child '" + local_name,
                   error);
}

std::string GetXmlAttr(const buzz::XmlElement* element,
                       const buzz::QName& name, const std::string& def) {
  const std::string& value = element->Attr(name);
  return value.empty() ? def : value;
}

int GetXmlAttr(const buzz::XmlElement* element, const buzz::QName& name,
               int def) {
  const std::string& value = element->Attr(name);
  if (value.empty()) return def;
  // Examples: "12abc" gives 12 and "abc" gives 0. A value beyond the int range is clamped to
  // INT_MAX or INT_MIN, whether or not strtol saturated at the long range.
  long number = strtol(value.c_str(), nullptr, 10);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

bool RequireXmlAttr(const buzz::XmlElement* element, const buzz::QName& name,
                    std::string* value, ParseError* error) {
  // HasAttr tells an empty attribute from a missing one, which the GetXmlAttr overloads do not.
  if (element->HasAttr(name)) {
    *value = element->Attr(name);
    return true;
  }
  return FailParse("element '" + element->Name().Merged() +
                       "' missing required attribute '" + name.Merged() + "'",
                   error);
}

void AddXmlAttr(buzz::XmlElement* element, const buzz::QName& name,
                int value) {
  element->AddAttr(name, std::to_string(value));
}

void SetXmlBody(buzz::XmlElement* element, uint32_t value) {
  element->SetBodyText(std::to_string(value));
}

}  // namespace cricket
