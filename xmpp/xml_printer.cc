/*
 * Serializes an XmlElement tree to a stream as compact XML, escaping text and attribute values and
 * declaring each namespace where it is first needed. PrintXml builds an XmlPrinterImpl, which
 * seeds its XmlnsStack with the predeclared pairs and then walks the tree with an explicit stack
 * of open elements. StartElement pushes a namespace frame, enters the element's own xmlns
 * attributes, generates prefixes for namespaces not yet writable and writes the start tag.
 * EndElement writes the end tag and pops the frame. A childless element is closed with "/>" and
 * its frame popped inside StartElement, so every pushed frame is popped once.
 */
#include "xmpp/xml_printer.h"

#include <ostream>
#include <utility>
#include <vector>

#include "xmpp/xml_constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmlns_stack.h"

namespace buzz {

namespace {

// Copies text in runs between characters that need entities, so an unescaped stretch goes out in
// one write call; double quotes are escaped only when attr is true, because attribute values are
// printed inside double quotes. For "a<b" the loop writes "a" and then "&lt;", and the write after
// the loop emits "b".
void WriteEscaped(std::ostream* out, const std::string& text, bool attr) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '&':
        entity = "&amp;";
        break;
      case '"':
        entity = attr ? "&quot;" : nullptr;
        break;
    }
    // Characters without an entity stay in the pending run.
    if (entity == nullptr) continue;
    out->write(text.data() + run, i - run);
    *out << entity;
    // The next run starts just past the replaced character.
    run = i + 1;
  }
  // Flushes what follows the last replaced character; for text with nothing to escape this writes
  // the whole string.
  out->write(text.data() + run, text.size() - run);
}

// One print: the stream and the declarations in force. Elements are
// entered and left through an explicit stack, so depth costs no recursion.
class XmlPrinterImpl {
 public:
  XmlPrinterImpl(std::ostream* out, const std::string* predeclared, int count)
      : out_(out) {
    // Only whole pairs are read: with an odd count the last string is ignored, and a null pointer
    // with count 0 adds nothing.
    for (int i = 0; i + 1 < count; i += 2)
      xmlns_.AddXmlns(predeclared[i], predeclared[i + 1]);
  }

  void Print(const XmlElement* root) {
    // Per open element: the element and the next child to print.
    std::vector<std::pair<const XmlElement*, const XmlChild*>> open;
    // A childless root is written completely by StartElement, so nothing is left to walk.
    if (!StartElement(root)) return;
    open.emplace_back(root, root->FirstChild());
    while (!open.empty()) {
      const XmlChild* child = open.back().second;
      if (child == nullptr) {
        EndElement(open.back().first);
        open.pop_back();
        continue;
      }
      // The cursor advances before any descent, so when a child element's entry is popped its
      // parent resumes at the next sibling.
      open.back().second = child->NextChild();
      if (child->IsText()) {
        WriteEscaped(out_, child->AsText()->Text(), false);
      } else {
        const XmlElement* e = child->AsElement();
        // Only elements with children get an entry; EndElement later pops the frame that
        // StartElement left open for them.
        if (StartElement(e)) open.emplace_back(e, e->FirstChild());
      }
    }
  }

 private:
  // Writes the start tag; true when the element has children to follow.
  bool StartElement(const XmlElement* e) {
    xmlns_.PushFrame();
    for (const XmlAttr* a = e->FirstAttr(); a; a = a->NextAttr()) {
      // The element's own declarations are entered first, so its name and attributes can use them
      // instead of generated prefixes.
      if (a->Name() == QN_XMLNS)
        xmlns_.AddXmlns(std::string(), a->Value());
      else if (a->Name().Namespace() == XmlConstants::xmlns_namespace())
        xmlns_.AddXmlns(a->Name().LocalPart(), a->Value());
    }
    std::vector<std::pair<std::string, std::string>> declare;
    // The element name goes in with is_attr false, so it may use the default namespace; attributes
    // pass true, since an unprefixed attribute fits only the empty namespace.
    std::pair<std::string, bool> added =
        xmlns_.AddNewPrefix(e->Name().Namespace(), false);
    if (added.second) declare.emplace_back(added.first, e->Name().Namespace());
    for (const XmlAttr* a = e->FirstAttr(); a; a = a->NextAttr()) {
      added = xmlns_.AddNewPrefix(a->Name().Namespace(), true);
      if (added.second)
        declare.emplace_back(added.first, a->Name().Namespace());
    }

    *out_ << '<' << xmlns_.FormatQName(e->Name(), false);
    for (const XmlAttr* a = e->FirstAttr(); a; a = a->NextAttr()) {
      *out_ << ' ' << xmlns_.FormatQName(a->Name(), true) << "=\"";
      WriteEscaped(out_, a->Value(), true);
      *out_ << '"';
    }
    // Generated declarations follow the element's own attributes; they were added to the frame
    // before FormatQName ran, so the names above already use their prefixes.
    for (const auto& d : declare) {
      if (d.first.empty())
        *out_ << " xmlns=\"" << d.second << '"';
      else
        *out_ << " xmlns:" << d.first << "=\"" << d.second << '"';
    }
    if (e->FirstChild()) {
      *out_ << '>';
      return true;
    }
    *out_ << "/>";
    xmlns_.PopFrame();
    return false;
  }

  void EndElement(const XmlElement* e) {
    *out_ << "</" << xmlns_.FormatQName(e->Name(), false) << '>';
    xmlns_.PopFrame();
  }

  std::ostream* out_;
  XmlnsStack xmlns_;
};

}  // namespace

void XmlPrinter::PrintXml(std::ostream* out, const XmlElement* element,
                          const std::string* predeclared, int count) {
  XmlPrinterImpl printer(out, predeclared, count);
  printer.Print(element);
}

}  // namespace buzz
