// Reads the XMPP stream: the stream header, each complete stanza, the end
// of the stream and XML errors, in the pieces the connection delivers.
//
// The stanza given to Stanza lives only for the call. Text between stanzas
// (whitespace keepalives) is dropped. One stanza (or the pending stream
// header) may take at most the XMPP_MAX_STANZA_BYTES setting's bytes; more
// ends the stream as an XML error, so a peer cannot make the reader hold
// an endless element.
#ifndef XMPP_XMPP_STANZA_PARSER_H_
#define XMPP_XMPP_STANZA_PARSER_H_

#include "xmpp/xml_builder.h"
#include "xmpp/xml_parser.h"

namespace buzz {

class XmlElement;

class XmppStanzaParseHandler {
 public:
  virtual void StartStream(const XmlElement* header) = 0;
  virtual void Stanza(const XmlElement* stanza) = 0;
  virtual void EndStream() = 0;
  virtual void XmlError() = 0;

 protected:
  virtual ~XmppStanzaParseHandler() {}
};

class XmppStanzaParser {
 public:
  explicit XmppStanzaParser(XmppStanzaParseHandler* handler);

  bool Parse(const char* data, size_t len, bool is_final);
  // Ready for a new stream.
  void Reset();

 private:
  class ParseHandler : public XmlParseHandler {
   public:
    explicit ParseHandler(XmppStanzaParser* outer) : outer_(outer) {}
    void StartElement(XmlParseContext* context, const char* name,
                      const char** atts) override {
      outer_->IncomingStartElement(context, name, atts);
    }
    void EndElement(XmlParseContext* context, const char* name) override {
      outer_->IncomingEndElement(context, name);
    }
    void CharacterData(XmlParseContext* context, const char* text,
                       int len) override {
      outer_->IncomingCharacterData(context, text, len);
    }
    void Error(XmlParseContext* context, XML_Error code) override {
      outer_->IncomingError(context, code);
    }

   private:
    XmppStanzaParser* outer_;
  };

  void IncomingStartElement(XmlParseContext* context, const char* name,
                            const char** atts);
  void IncomingEndElement(XmlParseContext* context, const char* name);
  void IncomingCharacterData(XmlParseContext* context, const char* text,
                             int len);
  void IncomingError(XmlParseContext* context, XML_Error code);
  // The stream position just after the event being reported.
  long EventEnd() const;

  XmppStanzaParseHandler* handler_;
  ParseHandler parse_handler_;
  XmlParser parser_;
  int depth_;
  XmlBuilder builder_;
  // Size limit: bytes fed since the last reset, where the current stanza
  // (or pending token between stanzas) began, and whether the limit has
  // ended the stream.
  long fed_;
  long stanza_start_;
  long max_stanza_bytes_;
  bool over_limit_;
};

}  // namespace buzz

#endif  // XMPP_XMPP_STANZA_PARSER_H_
