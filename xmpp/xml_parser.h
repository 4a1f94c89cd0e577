// An incremental XML reader over expat that resolves namespaces itself.
//
// Bytes may arrive in any pieces (inside a tag, inside a multi-byte
// character); the parser reports start tags, end tags and character data
// to its handler with a context that turns written names into QNames. The
// first error is reported once, through the handler's Error, at the end of
// the Parse call that met it; after that Parse refuses everything until
// Reset.
//
// Input from peers is hostile until proven otherwise: a document type
// declaration, an entity declaration or a processing instruction ends the
// parse at once (the XMPP stream forbids them, and refusing the document
// type stops entity expansion bombs before they start), and so does
// nesting deeper than the XML_MAX_DEPTH setting.
//
// Threads: a parser and its handler run on one thread.
#ifndef XMPP_XML_PARSER_H_
#define XMPP_XML_PARSER_H_

#include <expat.h>

#include <string>

#include "xmpp/qname.h"
#include "xmpp/xmlns_stack.h"

namespace buzz {

class XmlParseContext {
 public:
  // The QName of a name as written; QN_EMPTY when its prefix is unbound.
  virtual QName ResolveQName(const char* qname, bool is_attr) = 0;
  // Records the first error; later ones are ignored.
  virtual void RaiseError(XML_Error code) = 0;

 protected:
  virtual ~XmlParseContext() {}
};

class XmlParseHandler {
 public:
  // atts: name, value, name, value, ..., null; declarations included.
  virtual void StartElement(XmlParseContext* context, const char* name,
                            const char** atts) = 0;
  virtual void EndElement(XmlParseContext* context, const char* name) = 0;
  virtual void CharacterData(XmlParseContext* context, const char* text,
                             int len) = 0;
  virtual void Error(XmlParseContext* context, XML_Error code) = 0;

 protected:
  ~XmlParseHandler() {}
};

class XmlParser {
 public:
  // The handler must outlive the parser.
  explicit XmlParser(XmlParseHandler* handler);
  virtual ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // False once an error has occurred (in this call or before).
  bool Parse(const char* data, size_t len, bool is_final);
  // Ready for a new document: no declarations, no error.
  void Reset();

  // Parses the whole text as one final piece over handler.
  static void ParseXml(XmlParseHandler* handler, const std::string& text);

  // During an event: where its bytes start in the document, and how many
  // there are.
  long CurrentByteIndex() const;
  int CurrentByteCount() const;

 private:
  class ParseContext : public XmlParseContext {
   public:
    explicit ParseContext(XmlParser* parser) : parser_(parser) {}
    ~ParseContext() override {}
    QName ResolveQName(const char* qname, bool is_attr) override;
    void RaiseError(XML_Error code) override;

    void StartElement() { xmlns_.PushFrame(); }
    void EndElement() { xmlns_.PopFrame(); }
    void AddXmlns(const char* prefix, const char* ns);
    void Reset();
    XML_Error raised() const { return raised_; }

   private:
    XmlParser* parser_;
    XmlnsStack xmlns_;
    XML_Error raised_ = XML_ERROR_NONE;
  };

  static void StartElementCallback(void* user, const char* name,
                                   const char** atts);
  static void EndElementCallback(void* user, const char* name);
  static void CharacterDataCallback(void* user, const char* text, int len);
  static void XmlDeclCallback(void* user, const char* version,
                              const char* encoding, int standalone);
  static void DoctypeCallback(void* user, const char* name, const char* sysid,
                              const char* pubid, int has_internal_subset);
  static void EntityDeclCallback(void* user, const char* name,
                                 int is_parameter_entity, const char* value,
                                 int value_length, const char* base,
                                 const char* system_id, const char* public_id,
                                 const char* notation_name);
  static void ProcessingInstructionCallback(void* user, const char* target,
                                            const char* data);

  void ExpatStartElement(const char* name, const char** atts);
  void ExpatEndElement(const char* name);
  void ExpatCharacterData(const char* text, int len);
  void ExpatXmlDecl(const char* version, const char* encoding, int standalone);
  void Refuse(const char* what);
  // Sets the user data and the callbacks (a reset clears them).
  void Install();
  // Stops expat inside a callback after an error was raised.
  void StopExpat();
  bool Failing() const { return context_.raised() != XML_ERROR_NONE; }

  XmlParseHandler* handler_;
  XML_Parser expat_;
  ParseContext context_;
  bool reported_;
  int depth_;
  long max_depth_;
};

}  // namespace buzz

#endif  // XMPP_XML_PARSER_H_
