/*
 * Implements the tree declared in the header. Attributes and children sit in singly linked lists
 * that are appended through their last pointers, and every lookup is a linear scan from the first
 * node. Copying and deleting use an explicit work list or list splicing instead of recursion.
 * Appended text merges into a trailing text node. Printing goes through XmlPrinter, and FromString
 * runs an XmlParser into an XmlBuilder.
 */
#include "xmpp/xml_element.h"

#include <sstream>
#include <utility>
#include <vector>

#include "xmpp/xml_builder.h"
#include "xmpp/xml_constants.h"
#include "xmpp/xml_parser.h"
#include "xmpp/xml_printer.h"

namespace buzz {

// Built from the function-local statics in XmlConstants, so constructing these globals does not
// depend on the order in which other units are initialised.
const QName QN_EMPTY(true, XmlConstants::empty_string(),
                     XmlConstants::empty_string());
const QName QN_XMLNS(true, XmlConstants::empty_string(),
                     XmlConstants::xmlns_string());

XmlChild::~XmlChild() {}

namespace {

void DeleteAttrList(XmlAttr* attr) {
  while (attr) {
    XmlAttr* next = attr->NextAttr();
    delete attr;
    attr = next;
  }
}

}  // namespace

XmlElement::XmlElement(const QName& name)
    : name_(name),
      first_attr_(nullptr),
      last_attr_(nullptr),
      first_child_(nullptr),
      last_child_(nullptr) {}

XmlElement::XmlElement(const QName& name, bool declare_default_ns)
    : XmlElement(name) {
  // The attribute is added after the delegated constructor has nulled the list pointers. For a
  // name in namespace "urn:x", the element starts with xmlns="urn:x".
  if (declare_default_ns) AddAttr(QN_XMLNS, name.Namespace());
}

XmlElement::XmlElement(const XmlElement& other) : XmlElement(other.name_) {
  // The work list replaces recursion. Should an allocation fail, the
  // delegated constructor has completed, so the destructor frees the part
  // already copied.
  std::vector<std::pair<const XmlElement*, XmlElement*>> work;
  work.emplace_back(&other, this);
  while (!work.empty()) {
    const XmlElement* src = work.back().first;
    XmlElement* dst = work.back().second;
    work.pop_back();
    for (XmlAttr* a = src->first_attr_; a; a = a->next_attr_)
      dst->AddAttr(a->name_, a->value_);
    for (const XmlChild* c = src->first_child_; c; c = c->next_child_) {
      if (c->IsText()) {
        dst->AddChildNode(new XmlText(c->AsText()->Text()));
      } else {
        const XmlElement* e = c->AsElement();
        // Each child copy is linked into dst in source order straight away and filled only later,
        // so sibling order is kept even though the work list is popped last-first.
        XmlElement* copy = new XmlElement(e->name_);
        dst->AddChildNode(copy);
        work.emplace_back(e, copy);
      }
    }
  }
}

XmlElement::~XmlElement() {
  DeleteAttrList(first_attr_);
  DeleteChildList(first_child_);
}

void XmlElement::DeleteChildList(XmlChild* first) {
  // Each element's children are spliced into the pending list before the
  // element itself goes, so every destructor sees an empty child list.
  XmlChild* pending = first;
  while (pending) {
    XmlChild* node = pending;
    pending = node->next_child_;
    XmlElement* e = node->AsElement();
    if (e && e->first_child_) {
      // Example: pending is A, D, and A has children B, C. C's next becomes D and pending becomes
      // B, giving B, C, D. A is then deleted with no children.
      e->last_child_->next_child_ = pending;
      pending = e->first_child_;
      e->first_child_ = e->last_child_ = nullptr;
    }
    delete node;
  }
}

XmlElement* XmlElement::FirstElement() {
  for (XmlChild* c = first_child_; c; c = c->next_child_)
    if (!c->IsText()) return c->AsElement();
  return nullptr;
}

const XmlElement* XmlElement::FirstElement() const {
  // The const overloads cast away const only to share the scan; none of these lookups changes the
  // tree.
  return const_cast<XmlElement*>(this)->FirstElement();
}

XmlElement* XmlElement::NextElement() {
  // Starts at this element's next sibling, so it walks the parent's children and skips text nodes.
  for (XmlChild* c = NextChild(); c; c = c->next_child_)
    if (!c->IsText()) return c->AsElement();
  return nullptr;
}

const XmlElement* XmlElement::NextElement() const {
  return const_cast<XmlElement*>(this)->NextElement();
}

XmlElement* XmlElement::FirstNamed(const QName& name) {
  for (XmlElement* e = FirstElement(); e; e = e->NextElement())
    if (e->name_ == name) return e;
  return nullptr;
}

const XmlElement* XmlElement::FirstNamed(const QName& name) const {
  return const_cast<XmlElement*>(this)->FirstNamed(name);
}

XmlElement* XmlElement::NextNamed(const QName& name) {
  for (XmlElement* e = NextElement(); e; e = e->NextElement())
    if (e->name_ == name) return e;
  return nullptr;
}

const XmlElement* XmlElement::NextNamed(const QName& name) const {
  return const_cast<XmlElement*>(this)->NextNamed(name);
}

XmlElement* XmlElement::FirstWithNamespace(const std::string& ns) {
  for (XmlElement* e = FirstElement(); e; e = e->NextElement())
    if (e->name_.Namespace() == ns) return e;
  return nullptr;
}

const XmlElement* XmlElement::FirstWithNamespace(const std::string& ns) const {
  return const_cast<XmlElement*>(this)->FirstWithNamespace(ns);
}

XmlElement* XmlElement::NextWithNamespace(const std::string& ns) {
  for (XmlElement* e = NextElement(); e; e = e->NextElement())
    if (e->name_.Namespace() == ns) return e;
  return nullptr;
}

const XmlElement* XmlElement::NextWithNamespace(const std::string& ns) const {
  return const_cast<XmlElement*>(this)->NextWithNamespace(ns);
}

const QName& XmlElement::FirstElementName() const {
  const XmlElement* e = FirstElement();
  // Returns a reference, so the empty case must point at the global QN_EMPTY and not at a
  // temporary.
  return e ? e->name_ : QN_EMPTY;
}

bool XmlElement::HasAttr(const QName& name) const {
  for (XmlAttr* a = first_attr_; a; a = a->next_attr_)
    if (a->name_ == name) return true;
  return false;
}

const std::string& XmlElement::Attr(const QName& name) const {
  for (XmlAttr* a = first_attr_; a; a = a->next_attr_)
    if (a->name_ == name) return a->value_;
  return XmlConstants::empty_string();
}

const std::string& XmlElement::BodyText() const {
  // Only a lone text child counts; mixed content or no children yields the shared empty string.
  if (first_child_ && first_child_->IsText() && first_child_ == last_child_)
    return first_child_->AsText()->Text();
  return XmlConstants::empty_string();
}

const std::string& XmlElement::TextNamed(const QName& name) const {
  const XmlElement* e = FirstNamed(name);
  return e ? e->BodyText() : XmlConstants::empty_string();
}

XmlElement* XmlElement::LastChildElementAt(int depth) {
  XmlElement* e = this;
  // Depth 0 returns this, and depth 2 returns the last child's last child. As a precondition,
  // every element on that path must have a last child that is an element.
  for (int i = 0; i < depth; ++i) e = e->last_child_->AsElement();
  return e;
}

void XmlElement::AddAttrNode(XmlAttr* attr) {
  if (last_attr_)
    last_attr_->next_attr_ = attr;
  else
    first_attr_ = attr;
  last_attr_ = attr;
}

void XmlElement::AddChildNode(XmlChild* child) {
  if (last_child_)
    last_child_->next_child_ = child;
  else
    first_child_ = child;
  last_child_ = child;
}

void XmlElement::AddAttr(const QName& name, const std::string& value) {
  AddAttrNode(new XmlAttr(name, value));
}

void XmlElement::AddAttr(const QName& name, const std::string& value,
                         int depth) {
  LastChildElementAt(depth)->AddAttr(name, value);
}

void XmlElement::SetAttr(const QName& name, const std::string& value) {
  for (XmlAttr* a = first_attr_; a; a = a->next_attr_) {
    // Only the first matching attribute changes; duplicates appended by AddAttr keep their values.
    if (a->name_ == name) {
      a->value_ = value;
      return;
    }
  }
  AddAttr(name, value);
}

void XmlElement::ClearAttr(const QName& name) {
  XmlAttr* prev = nullptr;
  for (XmlAttr* a = first_attr_; a; prev = a, a = a->next_attr_) {
    if (a->name_ != name) continue;
    if (prev)
      prev->next_attr_ = a->next_attr_;
    else
      first_attr_ = a->next_attr_;
    // Moves last_attr_ back when the tail is removed, so the next append links from a live node.
    if (last_attr_ == a) last_attr_ = prev;
    delete a;
    return;
  }
}

void XmlElement::AddElement(XmlElement* child) {
  if (child == nullptr) return;
  AddChildNode(child);
}

void XmlElement::AddElement(XmlElement* child, int depth) {
  LastChildElementAt(depth)->AddElement(child);
}

void XmlElement::AddText(const std::string& text) {
  if (text.empty()) return;
  // Merging with a trailing text node means AddText("ab") then AddText("cd") gives one child
  // "abcd", which BodyText then returns.
  if (last_child_ && last_child_->IsText())
    last_child_->AsText()->AddText(text);
  else
    AddChildNode(new XmlText(text));
}

void XmlElement::AddText(const std::string& text, int depth) {
  LastChildElementAt(depth)->AddText(text);
}

void XmlElement::AddParsedText(const char* bytes, size_t len) {
  if (len == 0) return;
  if (last_child_ && last_child_->IsText())
    last_child_->AsText()->AddParsedText(bytes, len);
  else
    AddChildNode(new XmlText(bytes, len));
}

void XmlElement::SetBodyText(const std::string& text) {
  if (text.empty()) {
    ClearChildren();
  } else if (first_child_ && first_child_ == last_child_ &&
             first_child_->IsText()) {
    first_child_->AsText()->SetText(text);
  } else {
    ClearChildren();
    AddText(text);
  }
}

void XmlElement::InsertChildAfter(XmlChild* predecessor, XmlChild* child) {
  if (predecessor == nullptr) {
    child->next_child_ = first_child_;
    first_child_ = child;
  } else {
    child->next_child_ = predecessor->next_child_;
    predecessor->next_child_ = child;
  }
  // Covers insertion at the tail and into an empty list (null predecessor, null first child),
  // where the child becomes both first and last.
  if (child->next_child_ == nullptr) last_child_ = child;
}

void XmlElement::RemoveChildAfter(XmlChild* predecessor) {
  XmlChild* doomed = predecessor ? predecessor->next_child_ : first_child_;
  XmlChild* next = doomed->next_child_;
  if (predecessor)
    predecessor->next_child_ = next;
  else
    first_child_ = next;
  // Removing the tail makes predecessor the new last child; with a null predecessor this also
  // clears last_child_ when the only child goes.
  if (last_child_ == doomed) last_child_ = predecessor;
  // Detaches the node so that DeleteChildList frees just it and its subtree, not the siblings that
  // followed it.
  doomed->next_child_ = nullptr;
  DeleteChildList(doomed);
}

void XmlElement::ClearNamedChildren(const QName& name) {
  XmlChild* prev = nullptr;
  XmlChild* c = first_child_;
  while (c) {
    // next is read before the removal frees c. prev stays put after a removal because
    // RemoveChildAfter(prev) removes exactly the node after it.
    XmlChild* next = c->next_child_;
    if (!c->IsText() && c->AsElement()->name_ == name)
      RemoveChildAfter(prev);
    else
      prev = c;
    c = next;
  }
}

void XmlElement::ClearChildren() {
  XmlChild* first = first_child_;
  // The list is detached first, so the element is already empty while its former children are
  // freed.
  first_child_ = last_child_ = nullptr;
  DeleteChildList(first);
}

XmlElement* XmlElement::FindOrAddNamedChild(const QName& name) {
  XmlElement* e = FirstNamed(name);
  if (e) return e;
  e = new XmlElement(name);
  AddElement(e);
  return e;
}

void XmlElement::Print(std::ostream* out, const std::string* predeclared,
                       int count) const {
  XmlPrinter::PrintXml(out, this, predeclared, count);
}

std::string XmlElement::ToString() const {
  std::ostringstream out;
  Print(&out, nullptr, 0);
  return out.str();
}

XmlElement* XmlElement::FromString(const std::string& text) {
  XmlBuilder builder;
  // Parse errors go to the builder, not to the caller; the builder keeps its tree until
  // CreateElement hands it over.
  XmlParser::ParseXml(&builder, text);
  return builder.CreateElement();
}

}  // namespace buzz
