/*
 * Feeds byte pieces to expat and turns its callbacks into handler events, keeping the error state
 * and the namespace stack in the nested ParseContext. Each static callback recovers the parser
 * from expat's user data and forwards to an Expat method, which does nothing once an error has
 * been raised. Raising an error stops expat at once. Parse reports that error to the handler after
 * expat returns.
 */
#include "xmpp/xml_parser.h"

#include <climits>
#include <cstring>

#include "platform/settings.h"
#include "talk/base/logging.h"
#include "xmpp/xml_constants.h"
#include "xmpp/xml_element.h"

namespace buzz {

QName XmlParser::ParseContext::ResolveQName(const char* qname, bool is_attr) {
  const char* colon = strchr(qname, ':');
  if (colon) {
    // A prefix and a local name, neither empty, and one colon: ":b", "a:"
    // and "a:b:c" are names to XML but none to its namespaces (and ":b"
    // would print as an element without a name).
    if (colon == qname || colon[1] == '\0' || strchr(colon + 1, ':') != nullptr)
      return QN_EMPTY;
    // The prefix is looked up in the frames pushed so far, so a declaration on this element or on
    // any open ancestor counts; an unbound prefix gives QN_EMPTY.
    const std::string* ns = xmlns_.NsForPrefix(std::string(qname, colon));
    if (ns == nullptr) return QN_EMPTY;
    return QName(*ns, colon + 1);
  }
  // Unprefixed attributes take no namespace, while unprefixed element names take the default
  // namespace, or none when no xmlns is in scope.
  if (is_attr) return QName(XmlConstants::empty_string(), qname);
  const std::string* ns = xmlns_.NsForPrefix(XmlConstants::empty_string());
  return QName(ns ? *ns : XmlConstants::empty_string(), qname);
}

void XmlParser::ParseContext::RaiseError(XML_Error code) {
  // Keeps the first error; later calls, including those after expat has been stopped, cannot
  // overwrite it.
  if (raised_ != XML_ERROR_NONE) return;
  raised_ = code;
  parser_->StopExpat();
}

void XmlParser::ParseContext::AddXmlns(const char* prefix, const char* ns) {
  xmlns_.AddXmlns(prefix, ns);
}

void XmlParser::ParseContext::Reset() {
  xmlns_.Reset();
  raised_ = XML_ERROR_NONE;
}

XmlParser::XmlParser(XmlParseHandler* handler)
    : handler_(handler),
      expat_(XML_ParserCreate(nullptr)),
      context_(this),
      reported_(false),
      depth_(0),
      max_depth_(vexa::settings::xml_max_depth()) {
  Install();
}

XmlParser::~XmlParser() {
  if (expat_) XML_ParserFree(expat_);
}

void XmlParser::Install() {
  if (expat_ == nullptr) return;
  XML_SetUserData(expat_, this);
  XML_SetElementHandler(expat_, &StartElementCallback, &EndElementCallback);
  XML_SetCharacterDataHandler(expat_, &CharacterDataCallback);
  XML_SetXmlDeclHandler(expat_, &XmlDeclCallback);
  XML_SetStartDoctypeDeclHandler(expat_, &DoctypeCallback);
  XML_SetEntityDeclHandler(expat_, &EntityDeclCallback);
  XML_SetProcessingInstructionHandler(expat_, &ProcessingInstructionCallback);
#ifdef VEXA_HAVE_XML_SET_REPARSE_DEFERRAL
  // A deferring expat holds back small pieces until more bytes arrive, and
  // a complete stanza would wait for the next one.
  XML_SetReparseDeferralEnabled(expat_, XML_FALSE);
#endif
}

void XmlParser::StopExpat() {
  if (expat_) XML_StopParser(expat_, XML_FALSE);
}

bool XmlParser::Parse(const char* data, size_t len, bool is_final) {
  if (reported_) return false;
  if (expat_ == nullptr) {
    context_.RaiseError(XML_ERROR_NO_MEMORY);
  } else {
    // expat takes int lengths.
    do {
      // Example: len = INT_MAX + 10 with is_final sends INT_MAX bytes as not final, then 10 bytes
      // as final. expat sees the final flag only on the piece that ends the data.
      size_t piece = len < INT_MAX ? len : INT_MAX;
      bool last = is_final && piece == len;
      // The Failing check keeps an error raised inside a callback, because the stopped expat then
      // returns failure with its own aborted code.
      if (XML_Parse(expat_, data, static_cast<int>(piece), last) !=
              XML_STATUS_OK &&
          !Failing())
        context_.RaiseError(XML_GetErrorCode(expat_));
      data += piece;
      len -= piece;
    } while (len > 0 && !Failing());
  }
  if (!Failing()) return true;
  // reported_ makes Error fire once per document; every later Parse returns false at once.
  reported_ = true;
  handler_->Error(&context_, context_.raised());
  return false;
}

void XmlParser::Reset() {
  // If expat cannot be reset, or was never created, a new one is made. If that creation fails,
  // expat_ stays null and the next Parse reports XML_ERROR_NO_MEMORY.
  if (expat_ == nullptr || !XML_ParserReset(expat_, nullptr)) {
    if (expat_) XML_ParserFree(expat_);
    expat_ = XML_ParserCreate(nullptr);
  }
  // An expat reset clears the user data and the handlers, so they are installed again.
  Install();
  context_.Reset();
  reported_ = false;
  depth_ = 0;
}

void XmlParser::ParseXml(XmlParseHandler* handler, const std::string& text) {
  XmlParser parser(handler);
  parser.Parse(text.data(), text.size(), true);
}

long XmlParser::CurrentByteIndex() const {
  return expat_ ? static_cast<long>(XML_GetCurrentByteIndex(expat_)) : 0;
}

int XmlParser::CurrentByteCount() const {
  return expat_ ? XML_GetCurrentByteCount(expat_) : 0;
}

void XmlParser::ExpatStartElement(const char* name, const char** atts) {
  if (Failing()) return;
  if (++depth_ > max_depth_) {
    LOG(LS_WARNING) << "XML nested deeper than " << max_depth_
                    << " elements; refused";
    context_.RaiseError(XML_ERROR_SYNTAX);
    return;
  }
  // The frame is pushed before the declarations are read, so this element's own xmlns attributes
  // apply to its name and attributes when the handler resolves them.
  context_.StartElement();
  for (const char** att = atts; *att; att += 2) {
    // Only "xmlns" and "xmlns:p" are declarations; a name such as "xmlnsx" passes through as an
    // ordinary attribute.
    if (strncmp(*att, "xmlns", 5) != 0) continue;
    if ((*att)[5] == '\0') {
      context_.AddXmlns("", att[1]);
    } else if ((*att)[5] == ':') {
      // An empty value on a prefixed declaration would unbind the prefix, which namespaces 1.0
      // does not allow, so it fails the parse.
      if (att[1][0] == '\0') {
        context_.RaiseError(XML_ERROR_SYNTAX);
        return;
      }
      context_.AddXmlns(*att + 6, att[1]);
    }
  }
  handler_->StartElement(&context_, name, atts);
}

void XmlParser::ExpatEndElement(const char* name) {
  if (Failing()) return;
  --depth_;
  context_.EndElement();
  handler_->EndElement(&context_, name);
}

void XmlParser::ExpatCharacterData(const char* text, int len) {
  if (Failing()) return;
  handler_->CharacterData(&context_, text, len);
}

void XmlParser::ExpatXmlDecl(const char* version, const char* encoding,
                             int standalone) {
  if (Failing()) return;
  // Only version 1.0 and a standalone value other than "no" are accepted; a missing version (null)
  // or a missing standalone (-1) passes these checks.
  if (version && strcmp(version, "1.0") != 0) {
    context_.RaiseError(XML_ERROR_SYNTAX);
  } else if (standalone == 0) {
    context_.RaiseError(XML_ERROR_SYNTAX);
  } else if (encoding) {
    static const char kUtf8[] = "UTF-8";
    // Compares the first five characters with UTF-8, ignoring case. A shorter encoding reaches its
    // terminator, which never matches.
    for (int i = 0; i < 5; ++i) {
      char c = encoding[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (c != kUtf8[i]) {  // also stops at a short text's terminator
        context_.RaiseError(XML_ERROR_INCORRECT_ENCODING);
        return;
      }
    }
  }
}

void XmlParser::Refuse(const char* what) {
  if (Failing()) return;
  LOG(LS_WARNING) << "XML with " << what << " refused";
  context_.RaiseError(XML_ERROR_SYNTAX);
}

void XmlParser::StartElementCallback(void* user, const char* name,
                                     const char** atts) {
  static_cast<XmlParser*>(user)->ExpatStartElement(name, atts);
}

void XmlParser::EndElementCallback(void* user, const char* name) {
  static_cast<XmlParser*>(user)->ExpatEndElement(name);
}

void XmlParser::CharacterDataCallback(void* user, const char* text, int len) {
  static_cast<XmlParser*>(user)->ExpatCharacterData(text, len);
}

void XmlParser::XmlDeclCallback(void* user, const char* version,
                                const char* encoding, int standalone) {
  static_cast<XmlParser*>(user)->ExpatXmlDecl(version, encoding, standalone);
}

void XmlParser::DoctypeCallback(void* user, const char*, const char*,
                                const char*, int) {
  static_cast<XmlParser*>(user)->Refuse("a document type declaration");
}

void XmlParser::EntityDeclCallback(void* user, const char*, int, const char*,
                                   int, const char*, const char*, const char*,
                                   const char*) {
  static_cast<XmlParser*>(user)->Refuse("an entity declaration");
}

void XmlParser::ProcessingInstructionCallback(void* user, const char*,
                                              const char*) {
  static_cast<XmlParser*>(user)->Refuse("a processing instruction");
}

}  // namespace buzz
