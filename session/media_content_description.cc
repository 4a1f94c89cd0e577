/*
 * Describes the contents of a call and maps them to and from session XML. Offers and answers are
 * SessionDescriptions whose contents pair a name and a namespace-string type with a
 * MediaContentDescription made by NewMediaContentDescription, and FindContentByMediaType and the
 * GetFirst helpers pick contents out of them. WriteSessionDescriptionXml and
 * ParseSessionDescriptionXml handle one description element per session, with a channel-name child
 * for the common session. WriteMediaContentXml and ParseMediaContentXml switch on protocol, where
 * 1 selects the phone and video namespaces with a src-id child. The RTP parameter helpers write
 * and read name/value parameter children.
 */
#include "session/media_content_description.h"

#include <climits>
#include <cstdlib>

#include "session/session_messages.h"
#include "xmpp/xml_element.h"

namespace cricket {

const std::string NS_JINGLE_RTP = "urn:xmpp:jingle:apps:rtp:1";
const std::string NS_GOOGLE_SESSION_DC = GoogleNamespaceHost() + "/session/dc";
const std::string NS_GOOGLE_SESSION_RV = GoogleNamespaceHost() + "/session/rv";
const std::string NS_GOOGLE_SESSION_PV = GoogleNamespaceHost() + "/session/pv";
const std::string NS_GOOGLE_SESSION_PHONE =
    GoogleNamespaceHost() + "/session/phone";
const std::string NS_GOOGLE_SESSION_VIDEO =
    GoogleNamespaceHost() + "/session/video";
const std::string NS_GOOGLE_SESSION_AUDIO =
    GoogleNamespaceHost() + "/session/audio";
// These strings serve both as content types and as XML namespaces: NS_COMMON_SESSION names the
// common description element and NS_CHANNEL_NAME its child, though neither is a URI.
const std::string NS_COMMON_SESSION = "Common session";
const std::string NS_CHANNEL_NAME = "Channel Name";

namespace {

const char kDescription[] = "description";
const char kAudio[] = "audio";
const char kVideo[] = "video";
const char kControl[] = "control";
const char kRVideo[] = "rvideo";
const char kPVideo[] = "pvideo";
const char kCommon[] = "Common";

const buzz::QName kQnMedia(true, "", "media");
const buzz::QName kQnName(true, "", "name");
const buzz::QName kQnValue(true, "", "value");
const buzz::QName kQnRtpParameter(true, NS_JINGLE_RTP, "parameter");
const buzz::QName kQnAudioSrcId(true, NS_GOOGLE_SESSION_AUDIO, "src-id");
const buzz::QName kQnVideoSrcId(true, NS_GOOGLE_SESSION_VIDEO, "src-id");

// Accepts everything IsSessionType does plus NS_CHANNEL_NAME, so lookups find the channel-name
// content while the XML writer never makes a description element for it.
bool IsContentNamespace(const std::string& type) {
  return type == NS_JINGLE_RTP || type == NS_GOOGLE_SESSION_RV ||
         type == NS_GOOGLE_SESSION_PV || type == NS_GOOGLE_SESSION_DC ||
         type == NS_COMMON_SESSION || type == NS_CHANNEL_NAME;
}

bool IsSessionType(const std::string& type) {
  return type == NS_GOOGLE_SESSION_DC || type == NS_GOOGLE_SESSION_RV ||
         type == NS_GOOGLE_SESSION_PV || type == NS_JINGLE_RTP ||
         type == NS_COMMON_SESSION;
}

// An element name the printer can write and a peer's parser will read:
// ASCII letters, digits, '_', '-' and '.', not starting with a digit, '-'
// or '.' (the channel names of this system are plain words).
bool IsPlainXmlName(const std::string& name) {
  // Examples: "ch_1" and "a.b" pass, "1ch" fails on its first byte, "a b" fails on the space, and
  // any byte above 127 fails.
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return false;
  }
  return true;
}

buzz::XmlElement* NewDescription(const std::string& ns, bool declare) {
  return new buzz::XmlElement(buzz::QName(true, ns, kDescription), declare);
}

void AddMediaContent(SessionDescription* sdesc, const std::string& name,
                     const std::string& type, int media_type) {
  sdesc->AddContent(name, type, NewMediaContentDescription(media_type));
}

// Leading digits as an unsigned 32-bit number (strtoul's reading, capped).
uint32_t ParseSourceId(const std::string& text) {
  // For example "42abc" gives 42, and "abc" or an empty body gives 0; with a 64-bit long,
  // "5000000000" is capped to 0xFFFFFFFF.
  unsigned long value = strtoul(text.c_str(), nullptr, 10);
  return value > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

}  // namespace

// Returns a new object on each call, and null for any other media type.
MediaContentDescription* NewMediaContentDescription(int media_type) {
  switch (media_type) {
    case MEDIA_TYPE_AUDIO: return new AudioContentDescription;
    case MEDIA_TYPE_VIDEO: return new VideoContentDescription;
    case MEDIA_TYPE_CONTROL: return new ControlContentDescription;
    case MEDIA_TYPE_RVIDEO: return new RVideoContentDescription;
    case MEDIA_TYPE_PVIDEO: return new PVideoContentDescription;
    case MEDIA_TYPE_COMMON: return new CommonContentDescription;
    case MEDIA_TYPE_CHANNEL_NAME: return new ChannelNameContentDescription;
  }
  return nullptr;
}

const ContentInfo* FindContentByMediaType(const SessionDescription* sdesc,
                                          int media_type) {
  // A null description finds nothing. Contents are searched in order, and one whose type is not a
  // content namespace, or whose description is not a MediaContentDescription, is passed over even
  // if its media type matches.
  if (!sdesc) return nullptr;
  for (const ContentInfo& content : sdesc->contents()) {
    if (!IsContentNamespace(content.type)) continue;
    const MediaContentDescription* media =
        dynamic_cast<const MediaContentDescription*>(content.description);
    if (media && media->type() == media_type) return &content;
  }
  return nullptr;
}

const ContentInfo* GetFirstAudioContent(const SessionDescription* sdesc) {
  return FindContentByMediaType(sdesc, MEDIA_TYPE_AUDIO);
}
const ContentInfo* GetFirstVideoContent(const SessionDescription* sdesc) {
  return FindContentByMediaType(sdesc, MEDIA_TYPE_VIDEO);
}
const ContentInfo* GetFirstControlContent(const SessionDescription* sdesc) {
  return FindContentByMediaType(sdesc, MEDIA_TYPE_CONTROL);
}
const ContentInfo* GetFirstRVideoContent(const SessionDescription* sdesc) {
  return FindContentByMediaType(sdesc, MEDIA_TYPE_RVIDEO);
}
const ContentInfo* GetFirstPVideoContent(const SessionDescription* sdesc) {
  return FindContentByMediaType(sdesc, MEDIA_TYPE_PVIDEO);
}
const ContentInfo* GetFirstCommonContent(const SessionDescription* sdesc) {
  return FindContentByMediaType(sdesc, MEDIA_TYPE_COMMON);
}
const ContentInfo* GetFirstChannelNameContent(
    const SessionDescription* sdesc) {
  return FindContentByMediaType(sdesc, MEDIA_TYPE_CHANNEL_NAME);
}

SessionDescription* CreateMediaOffer(const std::string& session_type,
                                     bool video,
                                     const std::string& channel_name) {
  SessionDescription* offer = new SessionDescription;
  // Example: NS_JINGLE_RTP with video gives contents "audio" and "video". Any unlisted type,
  // including an empty one, gives the common content plus one named after channel_name, whatever
  // that holds.
  if (session_type == NS_GOOGLE_SESSION_DC) {
    AddMediaContent(offer, kControl, NS_GOOGLE_SESSION_DC, MEDIA_TYPE_CONTROL);
  } else if (session_type == NS_GOOGLE_SESSION_RV) {
    AddMediaContent(offer, kRVideo, NS_GOOGLE_SESSION_RV, MEDIA_TYPE_RVIDEO);
  } else if (session_type == NS_GOOGLE_SESSION_PV) {
    AddMediaContent(offer, kPVideo, NS_GOOGLE_SESSION_PV, MEDIA_TYPE_PVIDEO);
  } else if (session_type == NS_JINGLE_RTP) {
    AddMediaContent(offer, kAudio, NS_JINGLE_RTP, MEDIA_TYPE_AUDIO);
    if (video) AddMediaContent(offer, kVideo, NS_JINGLE_RTP, MEDIA_TYPE_VIDEO);
  } else {
    AddMediaContent(offer, kCommon, NS_COMMON_SESSION, MEDIA_TYPE_COMMON);
    AddMediaContent(offer, channel_name, NS_CHANNEL_NAME,
                    MEDIA_TYPE_CHANNEL_NAME);
  }
  return offer;
}

SessionDescription* CreateMediaAnswer(const SessionDescription* offer) {
  SessionDescription* answer = new SessionDescription;
  // Walks the media types from audio up to common, so the answer lists contents in that order
  // rather than the offer's. Each content copies the offer's name and type with a fresh
  // description, so fields such as ssrc are not carried over.
  for (int media_type = MEDIA_TYPE_AUDIO; media_type <= MEDIA_TYPE_COMMON;
       ++media_type) {
    const ContentInfo* content = FindContentByMediaType(offer, media_type);
    if (content)
      AddMediaContent(answer, content->name, content->type, media_type);
  }
  // Without it the answer's element could not name the channel.
  const ContentInfo* channel = GetFirstChannelNameContent(offer);
  if (GetFirstCommonContent(answer) && channel)
    AddMediaContent(answer, channel->name, channel->type,
                    MEDIA_TYPE_CHANNEL_NAME);
  return answer;
}

buzz::XmlElement* WriteSessionDescriptionXml(const SessionDescription* sdesc) {
  if (!sdesc) return nullptr;
  std::string channel_name;
  // If there are several channel-name contents, the last one's name wins.
  for (const ContentInfo& content : sdesc->contents())
    if (content.type == NS_CHANNEL_NAME) channel_name = content.name;

  for (const ContentInfo& content : sdesc->contents()) {
    // Only the first session-type content yields an element, a new one handed to the caller; the
    // rest are not written, and a description with none gives null.
    if (!IsSessionType(content.type)) continue;
    buzz::XmlElement* elem = NewDescription(content.type, false);
    // A channel name that fails IsPlainXmlName leaves the common element without a child.
    if (content.type == NS_COMMON_SESSION && IsPlainXmlName(channel_name)) {
      // Looked up, not interned: the name may have come from a peer.
      elem->AddElement(
          new buzz::XmlElement(buzz::QName(NS_CHANNEL_NAME,
                                           channel_name.c_str())));
    }
    return elem;
  }
  return nullptr;
}

SessionDescription* ParseSessionDescriptionXml(const buzz::XmlElement* elem) {
  // Always returns a new description; an element not named description, or one in an unlisted
  // namespace, gives an empty one.
  SessionDescription* sdesc = new SessionDescription;
  const std::string& ns = elem->Name().Namespace();
  if (elem->Name().LocalPart() != kDescription) return sdesc;
  if (ns == NS_GOOGLE_SESSION_DC) {
    AddMediaContent(sdesc, kControl, NS_GOOGLE_SESSION_DC, MEDIA_TYPE_CONTROL);
  } else if (ns == NS_GOOGLE_SESSION_RV) {
    AddMediaContent(sdesc, kRVideo, NS_GOOGLE_SESSION_RV, MEDIA_TYPE_RVIDEO);
  } else if (ns == NS_GOOGLE_SESSION_PV) {
    AddMediaContent(sdesc, kPVideo, NS_GOOGLE_SESSION_PV, MEDIA_TYPE_PVIDEO);
  } else if (ns == NS_JINGLE_RTP) {
    // The namespace says audio; a re-serialising server may drop or rename
    // the prefix declarations older peers looked at.
    AddMediaContent(sdesc, kAudio, NS_JINGLE_RTP, MEDIA_TYPE_AUDIO);
    // Any attribute whose local part is video_rtp adds video, whatever its namespace or value.
    for (const buzz::XmlAttr* attr = elem->FirstAttr(); attr;
         attr = attr->NextAttr()) {
      if (attr->Name().LocalPart() == "video_rtp") {
        AddMediaContent(sdesc, kVideo, NS_JINGLE_RTP, MEDIA_TYPE_VIDEO);
        break;
      }
    }
  } else if (ns == NS_COMMON_SESSION) {
    AddMediaContent(sdesc, kCommon, NS_COMMON_SESSION, MEDIA_TYPE_COMMON);
    // The first child's local name becomes the channel name, whatever its namespace; without a
    // child only the common content is added.
    if (const buzz::XmlElement* channel = elem->FirstElement())
      AddMediaContent(sdesc, channel->Name().LocalPart(), NS_CHANNEL_NAME,
                      MEDIA_TYPE_CHANNEL_NAME);
  }
  return sdesc;
}

bool WriteMediaContentXml(int protocol, const MediaContentDescription* media,
                          buzz::XmlElement** elem, WriteError* error) {
  const int media_type = media->type();
  // Protocol 1 uses the phone and video namespaces with an optional src-id child, and every other
  // value uses the RTP namespace with a media attribute. Control, rvideo and pvideo are written
  // the same under both.
  const bool legacy = protocol == 1;
  buzz::XmlElement* out = nullptr;
  switch (media_type) {
    case MEDIA_TYPE_AUDIO:
    case MEDIA_TYPE_VIDEO: {
      const bool audio = media_type == MEDIA_TYPE_AUDIO;
      if (!legacy) {
        out = NewDescription(NS_JINGLE_RTP, true);
        out->AddAttr(kQnMedia, audio ? kAudio : kVideo);
        break;
      }
      out = NewDescription(
          audio ? NS_GOOGLE_SESSION_PHONE : NS_GOOGLE_SESSION_VIDEO, true);
      // ssrc_set with ssrc 0 writes an empty src-id element, and ParseMediaContentXml reads that
      // empty body back as ssrc 0 with ssrc_set, so the pair survives a round trip.
      if (media->ssrc_set) {
        buzz::XmlElement* src =
            new buzz::XmlElement(audio ? kQnAudioSrcId : kQnVideoSrcId, true);
        if (media->ssrc != 0) SetXmlBody(src, media->ssrc);
        out->AddElement(src);
      }
      break;
    }
    case MEDIA_TYPE_CONTROL:
      out = NewDescription(NS_GOOGLE_SESSION_DC, true);
      out->AddAttr(kQnMedia, kControl);
      break;
    case MEDIA_TYPE_RVIDEO:
      out = NewDescription(NS_GOOGLE_SESSION_RV, true);
      out->AddAttr(kQnMedia, kRVideo);
      break;
    case MEDIA_TYPE_PVIDEO:
      out = NewDescription(NS_GOOGLE_SESSION_PV, true);
      out->AddAttr(kQnMedia, kPVideo);
      break;
    // Common and channel-name contents end here, since they have no content element of their own;
    // on failure *elem is left untouched.
    default:
      return FailWrite("Unknown content type: " + std::to_string(media_type),
                       error);
  }
  *elem = out;
  return true;
}

bool ParseMediaContentXml(int protocol, const buzz::XmlElement* elem,
                          const ContentDescription** content,
                          ParseError* error) {
  MediaContentDescription* media = nullptr;
  // Under protocol 1 only audio and video parse, and the namespace decides which. A missing src-id
  // leaves ssrc_set at the description's default, and *content is set only on success.
  if (protocol == 1) {
    const std::string& ns = elem->Name().Namespace();
    const buzz::QName* src_name;
    if (ns == NS_GOOGLE_SESSION_PHONE) {
      media = new AudioContentDescription;
      src_name = &kQnAudioSrcId;
    } else if (ns == NS_GOOGLE_SESSION_VIDEO) {
      media = new VideoContentDescription;
      src_name = &kQnVideoSrcId;
    } else {
      return FailParse("Unknown content type: " + ns, error);
    }
    if (const buzz::XmlElement* src = elem->FirstNamed(*src_name)) {
      media->ssrc = ParseSourceId(src->BodyText());
      media->ssrc_set = true;
    }
  } else {
    // Other protocols ignore the namespace and go by the media attribute alone; a missing
    // attribute fails through RequireXmlAttr.
    std::string value;
    if (!RequireXmlAttr(elem, kQnMedia, &value, error)) return false;
    if (value == kAudio) {
      media = new AudioContentDescription;
    } else if (value == kVideo) {
      media = new VideoContentDescription;
    } else if (value == kControl) {
      media = new ControlContentDescription;
    } else if (value == kRVideo) {
      media = new RVideoContentDescription;
    } else if (value == kPVideo) {
      media = new PVideoContentDescription;
    } else {
      return FailParse("Unknown media: " + value, error);
    }
  }
  *content = media;
  return true;
}

// Example: ("width", 640) gives a new parameter element in the RTP namespace with name width and
// value 640.
buzz::XmlElement* WriteRtpParameter(const std::string& name, int value) {
  buzz::XmlElement* elem = new buzz::XmlElement(kQnRtpParameter);
  elem->AddAttr(kQnName, name);
  AddXmlAttr(elem, kQnValue, value);
  return elem;
}

void ParseRtpParameters(const buzz::XmlElement* element,
                        std::map<std::string, std::string>* params) {
  // Only parameter children in the RTP namespace count. One with an empty name or value is
  // skipped, and for a repeated name insert keeps the first value.
  for (const buzz::XmlElement* child = element->FirstNamed(kQnRtpParameter);
       child; child = child->NextNamed(kQnRtpParameter)) {
    std::string name = GetXmlAttr(child, kQnName, std::string());
    std::string value = GetXmlAttr(child, kQnValue, std::string());
    if (!name.empty() && !value.empty()) params->insert({name, value});
  }
}

int FindRtpParameterInt(const std::map<std::string, std::string>& params,
                        const std::string& name, int def) {
  auto it = params.find(name);
  if (it == params.end()) return def;
  // Non-numeric text gives 0, not def, and "12px" gives 12. With a 64-bit long, "3000000000" is
  // clamped to INT_MAX, and values below INT_MIN are clamped to INT_MIN.
  long number = strtol(it->second.c_str(), nullptr, 10);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

}  // namespace cricket
