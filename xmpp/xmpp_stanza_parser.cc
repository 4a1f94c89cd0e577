/*
 * Splits the incoming bytes into stream-level events. The depth-1 element is the stream, whose
 * header is reported when it opens, and each depth-2 element is assembled by builder_ and
 * delivered whole when it closes. Parse feeds parser_ in slices and after each slice compares the
 * bytes fed since stanza_start_ with max_stanza_bytes_. stanza_start_ moves past the header, each
 * finished stanza and each piece of text between stanzas. Going over the limit reports an XML
 * error and refuses all input until Reset.
 */
#include "xmpp/xmpp_stanza_parser.h"

#include "platform/settings.h"
#include "talk/base/logging.h"
#include "talk/base/scoped_ptr.h"
#include "xmpp/xml_element.h"

namespace buzz {

namespace {

// Pieces handed to expat at a time, so that the size limit is checked
// before expat has buffered much more than it.
const size_t kSliceBytes = 16 * 1024;

}  // namespace

XmppStanzaParser::XmppStanzaParser(XmppStanzaParseHandler* handler)
    : handler_(handler),
      parse_handler_(this),
      parser_(&parse_handler_),
      depth_(0),
      fed_(0),
      stanza_start_(0),
      max_stanza_bytes_(vexa::settings::xmpp_max_stanza_bytes()),
      over_limit_(false) {}

bool XmppStanzaParser::Parse(const char* data, size_t len, bool is_final) {
  if (over_limit_) return false;
  do {
    // For example, 40000 bytes with is_final go in as 16384, 16384 and 7232, and only the last
    // slice is marked final.
    size_t piece = len < kSliceBytes ? len : kSliceBytes;
    bool last = is_final && piece == len;
    if (!parser_.Parse(data, piece, last)) return false;
    fed_ += static_cast<long>(piece);
    data += piece;
    len -= piece;
    // The check follows the parse of the slice, so a stanza that finished inside the slice has
    // already moved stanza_start_ and no longer counts.
    if (fed_ - stanza_start_ > max_stanza_bytes_) {
      LOG(LS_WARNING) << "XMPP stanza larger than " << max_stanza_bytes_
                      << " bytes; stream ended";
      over_limit_ = true;
      handler_->XmlError();
      return false;
    }
  } while (len > 0);
  return true;
}

void XmppStanzaParser::Reset() {
  parser_.Reset();
  depth_ = 0;
  builder_.Reset();
  fed_ = 0;
  stanza_start_ = 0;
  over_limit_ = false;
}

long XmppStanzaParser::EventEnd() const {
  return parser_.CurrentByteIndex() + parser_.CurrentByteCount();
}

void XmppStanzaParser::IncomingStartElement(XmlParseContext* context,
                                            const char* name,
                                            const char** atts) {
  // depth_ rises on every start tag, so only the stream element sees zero; its header is built
  // apart from builder_ and freed after StartStream returns.
  if (depth_++ == 0) {
    talk_base::scoped_ptr<XmlElement> header(
        XmlBuilder::BuildElement(context, name, atts));
    if (!header) {
      context->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    stanza_start_ = EventEnd();
    handler_->StartStream(header.get());
    return;
  }
  builder_.StartElement(context, name, atts);
}

void XmppStanzaParser::IncomingEndElement(XmlParseContext* context,
                                          const char* name) {
  if (--depth_ == 0) {
    handler_->EndStream();
    return;
  }
  builder_.EndElement(context, name);
  // Returning to depth 1 means a stanza just closed. It is built, handed over and then freed when
  // the scoped_ptr leaves scope.
  if (depth_ == 1) {
    stanza_start_ = EventEnd();
    talk_base::scoped_ptr<XmlElement> stanza(builder_.CreateElement());
    if (stanza) handler_->Stanza(stanza.get());
  }
}

void XmppStanzaParser::IncomingCharacterData(XmlParseContext* context,
                                             const char* text, int len) {
  // Text inside a stanza goes to the builder. Text between stanzas is dropped but moves
  // stanza_start_, so keepalive whitespace never counts against the limit.
  if (depth_ > 1)
    builder_.CharacterData(context, text, len);
  else
    stanza_start_ = EventEnd();
}

void XmppStanzaParser::IncomingError(XmlParseContext* context, XML_Error code) {
  handler_->XmlError();
}

}  // namespace buzz
