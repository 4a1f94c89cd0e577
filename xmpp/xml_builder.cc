/*
 * Builds an element tree from parser callbacks. StartElement resolves names and attaches each new
 * element under the current one, and EndElement returns to the parent saved on a stack. Text goes
 * to the current element. An invalid name raises a syntax error, a parse error drops the partial
 * tree, and CreateElement hands the finished root to the caller.
 */
#include "xmpp/xml_builder.h"

#include <set>

#include "xmpp/xml_element.h"

namespace buzz {

XmlBuilder::XmlBuilder() : current_(nullptr) {}

XmlBuilder::~XmlBuilder() {}

XmlElement* XmlBuilder::BuildElement(XmlParseContext* context, const char* name,
                                     const char** atts) {
  QName element_name = context->ResolveQName(name, false);
  if (element_name == QN_EMPTY) return nullptr;
  talk_base::scoped_ptr<XmlElement> element(new XmlElement(element_name));
  std::set<QName> namespaced;  // ordered by QName::Compare
  for (const char** att = atts; *att; att += 2) {
    QName attr_name = context->ResolveQName(*att, true);
    if (attr_name == QN_EMPTY) return nullptr;
    // A namespaced attribute name seen twice fails the element; names without a namespace are not
    // checked here.
    if (!attr_name.Namespace().empty() && !namespaced.insert(attr_name).second)
      return nullptr;
    element->AddAttr(attr_name, att[1]);
  }
  return element.release();
}

void XmlBuilder::StartElement(XmlParseContext* context, const char* name,
                              const char** atts) {
  XmlElement* element = BuildElement(context, name, atts);
  if (element == nullptr) {
    context->RaiseError(XML_ERROR_SYNTAX);
    return;
  }
  if (current_) {
    current_->AddElement(element);
    parents_.push_back(current_);
  } else {
    root_.reset(element);
    // The null entry under the root makes the root's EndElement restore current_ to null, so any
    // later text is dropped.
    parents_.push_back(nullptr);
  }
  current_ = element;
}

void XmlBuilder::EndElement(XmlParseContext* context, const char* name) {
  // End tags are matched by nesting only; their name is not checked.
  if (parents_.empty()) return;
  current_ = parents_.back();
  parents_.pop_back();
}

void XmlBuilder::CharacterData(XmlParseContext* context, const char* text,
                               int len) {
  if (current_) current_->AddParsedText(text, static_cast<size_t>(len));
}

void XmlBuilder::Error(XmlParseContext* context, XML_Error code) { Reset(); }

XmlElement* XmlBuilder::CreateElement() {
  current_ = nullptr;
  parents_.clear();
  return root_.release();
}

void XmlBuilder::Reset() {
  root_.reset();
  current_ = nullptr;
  parents_.clear();
}

}  // namespace buzz
