// The content descriptions of this system's sessions, and their XML.
//
// Every session carries one kind of content, named by its session type,
// which is also the namespace of the session's description element:
//   "urn:xmpp:jingle:apps:rtp:1"   RTP media ("audio", and "video")
//   <google host>/session/dc       "control"
//   <google host>/session/rv       "rvideo"
//   <google host>/session/pv       "pvideo"
//   "Common session"               "Common" plus one content whose name is
//                                  the data channel's name ("Channel Name")
// The descriptions carry no codecs: apart from the media type and an
// optional RTP source id, a content says everything through its name and
// type.
//
// Descriptions are built, written and read on the session manager's
// signalling thread; every builder returns new objects owned by the caller.
#ifndef SESSION_MEDIA_CONTENT_DESCRIPTION_H_
#define SESSION_MEDIA_CONTENT_DESCRIPTION_H_

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "session/session_description.h"
#include "session/xml_helpers.h"

namespace buzz {
class XmlElement;
}  // namespace buzz

namespace cricket {

// Session types and the other description namespaces.
extern const std::string NS_JINGLE_RTP;       // "urn:xmpp:jingle:apps:rtp:1"
extern const std::string NS_GOOGLE_SESSION_DC;     // host + "/session/dc"
extern const std::string NS_GOOGLE_SESSION_RV;     // host + "/session/rv"
extern const std::string NS_GOOGLE_SESSION_PV;     // host + "/session/pv"
extern const std::string NS_GOOGLE_SESSION_PHONE;  // host + "/session/phone"
extern const std::string NS_GOOGLE_SESSION_VIDEO;  // host + "/session/video"
extern const std::string NS_GOOGLE_SESSION_AUDIO;  // host + "/session/audio"
extern const std::string NS_COMMON_SESSION;   // "Common session"
// The content type of the channel-name content (and the namespace of the
// element that names the channel).
extern const std::string NS_CHANNEL_NAME;     // "Channel Name"

enum MediaType {
  MEDIA_TYPE_AUDIO = 0,
  MEDIA_TYPE_VIDEO = 1,
  MEDIA_TYPE_CONTROL = 2,
  MEDIA_TYPE_RVIDEO = 3,
  MEDIA_TYPE_PVIDEO = 4,
  MEDIA_TYPE_COMMON = 5,
  MEDIA_TYPE_CHANNEL_NAME = 6,
};

struct MediaParameter {
  int id;
  std::string name;
  std::string value;
  std::string extra;
};

class MediaContentDescription : public ContentDescription {
 public:
  virtual MediaType type() const = 0;

  uint32_t ssrc = 0;
  bool ssrc_set = false;
  // Never set here; the channels read them.
  bool rtcp_mux = false;
  bool extra_option = false;
  std::list<MediaParameter> param_list;
};

class MediaContentDescriptionImpl : public MediaContentDescription {};

class AudioContentDescription : public MediaContentDescriptionImpl {
 public:
  MediaType type() const override { return MEDIA_TYPE_AUDIO; }
};

class VideoContentDescription : public MediaContentDescriptionImpl {
 public:
  MediaType type() const override { return MEDIA_TYPE_VIDEO; }
};

class ControlContentDescription : public MediaContentDescriptionImpl {
 public:
  MediaType type() const override { return MEDIA_TYPE_CONTROL; }
};

class RVideoContentDescription : public MediaContentDescriptionImpl {
 public:
  MediaType type() const override { return MEDIA_TYPE_RVIDEO; }
};

class PVideoContentDescription : public MediaContentDescriptionImpl {
 public:
  MediaType type() const override { return MEDIA_TYPE_PVIDEO; }
};

class CommonContentDescription : public MediaContentDescriptionImpl {
 public:
  MediaType type() const override { return MEDIA_TYPE_COMMON; }
};

class ChannelNameContentDescription : public MediaContentDescriptionImpl {
 public:
  MediaType type() const override { return MEDIA_TYPE_CHANNEL_NAME; }
};

// A new description of that media type's class; null for another value.
MediaContentDescription* NewMediaContentDescription(int media_type);

// The first content whose type is one of the six content namespaces (RTP,
// rv, pv, dc, "Common session", "Channel Name") and whose description has
// the media type; null for a null description or when there is none.
const ContentInfo* FindContentByMediaType(const SessionDescription* sdesc,
                                          int media_type);
const ContentInfo* GetFirstAudioContent(const SessionDescription* sdesc);
const ContentInfo* GetFirstVideoContent(const SessionDescription* sdesc);
const ContentInfo* GetFirstControlContent(const SessionDescription* sdesc);
const ContentInfo* GetFirstRVideoContent(const SessionDescription* sdesc);
const ContentInfo* GetFirstPVideoContent(const SessionDescription* sdesc);
const ContentInfo* GetFirstCommonContent(const SessionDescription* sdesc);
const ContentInfo* GetFirstChannelNameContent(const SessionDescription* sdesc);

// The offer of a session of that type: dc, rv and pv one content each; RTP
// "audio" (and "video" with the flag); any other type the "Common" content
// and a content named by channel_name.
SessionDescription* CreateMediaOffer(const std::string& session_type,
                                     bool video,
                                     const std::string& channel_name);
// One content of the same name, type and class for the first content of
// each media type 0 to 5 in the offer; a Common answer also repeats the
// offer's channel-name content, so that its description element names the
// channel.
SessionDescription* CreateMediaAnswer(const SessionDescription* offer);

// The session's description element: written for the first content whose
// type is a session type, null when there is none. The Common element
// holds one empty element {"Channel Name"}<channel name> (the last
// channel-name content's name); without a usable name it holds none.
buzz::XmlElement* WriteSessionDescriptionXml(const SessionDescription* sdesc);
// Reads a description element by its name; never fails (an unknown
// element gives no contents). An RTP element is an audio content, followed
// by a video content when it carries a "video_rtp" attribute.
SessionDescription* ParseSessionDescriptionXml(const buzz::XmlElement* elem);

// One content in the legacy form (protocol 1) or the RTP-application form
// (any other protocol).
bool WriteMediaContentXml(int protocol, const MediaContentDescription* media,
                          buzz::XmlElement** elem, WriteError* error);
bool ParseMediaContentXml(int protocol, const buzz::XmlElement* elem,
                          const ContentDescription** content,
                          ParseError* error);

// RTP parameters: {rtp}parameter name="..." value="%d"; reading keeps the
// first value of a repeated name and skips pairs with an empty part.
buzz::XmlElement* WriteRtpParameter(const std::string& name, int value);
void ParseRtpParameters(const buzz::XmlElement* element,
                        std::map<std::string, std::string>* params);
int FindRtpParameterInt(const std::map<std::string, std::string>& params,
                        const std::string& name, int def);

}  // namespace cricket

#endif  // SESSION_MEDIA_CONTENT_DESCRIPTION_H_
