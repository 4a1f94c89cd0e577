// The stanza tree: elements with ordered attributes and ordered children
// (elements and text), in singly linked lists that also keep their last
// node, so appending is constant time.
//
// Ownership: an element owns its attributes and children, and so its whole
// subtree. A node handed to an adding operation belongs to the parent from
// then on. Deleting, copying and printing walk the tree without recursion,
// so a tree of any depth is safe.
//
// Threads: a tree belongs to the thread that built it (the login thread for
// stanzas); nothing here locks.
#ifndef XMPP_XML_ELEMENT_H_
#define XMPP_XML_ELEMENT_H_

#include <iosfwd>
#include <string>

#include "xmpp/qname.h"

namespace buzz {

class XmlElement;
class XmlText;

// The empty name and the default-namespace declaration attribute "xmlns".
extern const QName QN_EMPTY;
extern const QName QN_XMLNS;

class XmlChild {
 public:
  virtual ~XmlChild();

  // The next sibling, null at the end of the parent's list.
  XmlChild* NextChild() { return next_child_; }
  const XmlChild* NextChild() const { return next_child_; }

  bool IsText() const { return IsTextImpl(); }
  XmlElement* AsElement() { return AsElementImpl(); }
  const XmlElement* AsElement() const { return AsElementImpl(); }
  XmlText* AsText() { return AsTextImpl(); }
  const XmlText* AsText() const { return AsTextImpl(); }

 protected:
  XmlChild() : next_child_(nullptr) {}

  virtual bool IsTextImpl() const = 0;
  virtual XmlElement* AsElementImpl() const = 0;
  virtual XmlText* AsTextImpl() const = 0;

 private:
  friend class XmlElement;
  XmlChild(const XmlChild&) = delete;
  XmlChild& operator=(const XmlChild&) = delete;

  XmlChild* next_child_;
};

class XmlText : public XmlChild {
 public:
  explicit XmlText(const std::string& text) : text_(text) {}
  XmlText(const char* bytes, size_t len) : text_(bytes, len) {}

  const std::string& Text() const { return text_; }
  void SetText(const std::string& text) { text_ = text; }
  void AddText(const std::string& text) { text_ += text; }
  void AddParsedText(const char* bytes, size_t len) {
    text_.append(bytes, len);
  }

 protected:
  bool IsTextImpl() const override { return true; }
  XmlElement* AsElementImpl() const override { return nullptr; }
  XmlText* AsTextImpl() const override { return const_cast<XmlText*>(this); }

 private:
  std::string text_;
};

class XmlAttr {
 public:
  XmlAttr* NextAttr() const { return next_attr_; }
  const QName& Name() const { return name_; }
  const std::string& Value() const { return value_; }

 private:
  friend class XmlElement;
  XmlAttr(const QName& name, const std::string& value)
      : next_attr_(nullptr), name_(name), value_(value) {}

  XmlAttr* next_attr_;
  QName name_;
  std::string value_;
};

class XmlElement : public XmlChild {
 public:
  explicit XmlElement(const QName& name);
  // With declare_default_ns the element starts with an xmlns attribute
  // holding its name's namespace.
  XmlElement(const QName& name, bool declare_default_ns);
  // A deep copy; the copy is a free-standing tree.
  XmlElement(const XmlElement& other);
  ~XmlElement() override;
  XmlElement& operator=(const XmlElement&) = delete;

  const QName& Name() const { return name_; }
  // Renames the element; attributes and children stay.
  void SetName(const QName& name) { name_ = name; }

  XmlAttr* FirstAttr() const { return first_attr_; }
  XmlChild* FirstChild() { return first_child_; }
  const XmlChild* FirstChild() const { return first_child_; }

  XmlElement* FirstElement();
  const XmlElement* FirstElement() const;
  XmlElement* NextElement();
  const XmlElement* NextElement() const;
  XmlElement* FirstNamed(const QName& name);
  const XmlElement* FirstNamed(const QName& name) const;
  XmlElement* NextNamed(const QName& name);
  const XmlElement* NextNamed(const QName& name) const;
  XmlElement* FirstWithNamespace(const std::string& ns);
  const XmlElement* FirstWithNamespace(const std::string& ns) const;
  XmlElement* NextWithNamespace(const std::string& ns);
  const XmlElement* NextWithNamespace(const std::string& ns) const;
  // The name of the first child element, QN_EMPTY when there is none.
  const QName& FirstElementName() const;

  bool HasAttr(const QName& name) const;
  // The first such attribute's value, or the shared empty string.
  const std::string& Attr(const QName& name) const;
  // The text when the only child is a text node, else the empty string.
  const std::string& BodyText() const;
  const std::string& TextNamed(const QName& name) const;

  // Appends without looking for an attribute of the same name. The forms
  // with depth first step that many times to the last child, each of
  // which must be an element.
  void AddAttr(const QName& name, const std::string& value);
  void AddAttr(const QName& name, const std::string& value, int depth);
  // Replaces the first such attribute's value, else appends.
  void SetAttr(const QName& name, const std::string& value);
  // Removes the first such attribute.
  void ClearAttr(const QName& name);

  // Takes ownership; null is ignored.
  void AddElement(XmlElement* child);
  void AddElement(XmlElement* child, int depth);
  // Extends a trailing text node or appends one; empty text adds nothing.
  void AddText(const std::string& text);
  void AddText(const std::string& text, int depth);
  void AddParsedText(const char* bytes, size_t len);
  // Empty text removes every child; otherwise the text becomes the only
  // child.
  void SetBodyText(const std::string& text);
  // Links child after predecessor (at the front when predecessor is null).
  void InsertChildAfter(XmlChild* predecessor, XmlChild* child);
  // Unlinks and deletes the child after predecessor (the first child when
  // predecessor is null); that child must exist.
  void RemoveChildAfter(XmlChild* predecessor);
  void ClearNamedChildren(const QName& name);
  void ClearChildren();
  XmlElement* FindOrAddNamedChild(const QName& name);

  // Compact XML text. The array holds count strings, pairs of prefix and
  // namespace taken as declared before the element.
  void Print(std::ostream* out, const std::string* predeclared,
             int count) const;
  std::string ToString() const;
  // The element of a complete XML text; null when it held none or was
  // malformed. The caller owns the result.
  static XmlElement* FromString(const std::string& text);

 protected:
  bool IsTextImpl() const override { return false; }
  XmlElement* AsElementImpl() const override {
    return const_cast<XmlElement*>(this);
  }
  XmlText* AsTextImpl() const override { return nullptr; }

 private:
  XmlElement* LastChildElementAt(int depth);
  void AddAttrNode(XmlAttr* attr);
  void AddChildNode(XmlChild* child);
  // Deletes a detached list of siblings and everything below them.
  static void DeleteChildList(XmlChild* first);

  QName name_;
  XmlAttr* first_attr_;
  XmlAttr* last_attr_;
  XmlChild* first_child_;
  XmlChild* last_child_;
};

}  // namespace buzz

#endif  // XMPP_XML_ELEMENT_H_
