/*
 * Checks how session descriptions and per-content media descriptions are built, looked up, written
 * to XML and read back. Contents flattens a description into one "name|type|media" string, so each
 * case compares a single string and a failure shows every content at once. OverTheWire prints an
 * element the way it would sit inside a client stanza, then parses it again, which mimics what a
 * peer receives. Each test is built from table-driven cases, uses only local objects and shares no
 * state with the others.
 */
#include "session/media_content_description.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "session/session_messages.h"
#include "xmpp/xml_element.h"

namespace cricket {
namespace {

// Desc and Elem take ownership of the raw pointers the API returns, so the objects are still freed
// when an ASSERT leaves a test early.
typedef std::unique_ptr<SessionDescription> Desc;
typedef std::unique_ptr<buzz::XmlElement> Elem;

// "name|type|media type" per content, joined by ", ".
std::string Contents(const SessionDescription* sdesc) {
  std::string out;
  // Contents appear in the description's own order, so the expected strings must list them in that
  // order. A content whose description is not a MediaContentDescription prints "?" in place of a
  // media type.
  for (const ContentInfo& c : sdesc->contents()) {
    const MediaContentDescription* media =
        dynamic_cast<const MediaContentDescription*>(c.description);
    if (!out.empty()) out += ", ";
    out += c.name + "|" + c.type + "|" +
           (media ? std::to_string(media->type()) : std::string("?"));
  }
  return out;
}

// Gives an empty pointer when FromString fails, so callers ASSERT on the result before they use
// it.
Elem Parse(const std::string& text) {
  return Elem(buzz::XmlElement::FromString(text));
}

// What a peer reads: the element printed inside a stanza and parsed again.
Elem OverTheWire(const buzz::XmlElement* elem) {
  std::ostringstream out;
  // Gives Print the empty prefix and jabber:client as a prefix table, so the element is printed as
  // it would be inside a client stanza's default namespace.
  const std::string pre[] = {"", "jabber:client"};
  elem->Print(&out, pre, 2);
  return Parse(out.str());
}

const std::string kRtp = "urn:xmpp:jingle:apps:rtp:1";
const std::string kDc = "http://www.google.com/session/dc";
const std::string kRv = "http://www.google.com/session/rv";
const std::string kPv = "http://www.google.com/session/pv";

// In every case the answer built from an offer repeats the offer's contents. A channel name is
// ignored for the dc and RTP session types: "x" adds nothing there. For a type with no media of
// its own, such as "urn:other", the channel content is still added, and with an empty name when no
// channel is given.
TEST(ContentDescriptionTest, OffersAndAnswersPerSessionType) {
  struct Case {
    std::string session_type;
    bool video;
    std::string channel;
    std::string offer;
    std::string answer;
  } cases[] = {
      {kDc, true, "x", "control|" + kDc + "|2", "control|" + kDc + "|2"},
      {kRv, false, "", "rvideo|" + kRv + "|3", "rvideo|" + kRv + "|3"},
      {kPv, false, "", "pvideo|" + kPv + "|4", "pvideo|" + kPv + "|4"},
      {kRtp, false, "x", "audio|" + kRtp + "|0", "audio|" + kRtp + "|0"},
      {kRtp, true, "", "audio|" + kRtp + "|0, video|" + kRtp + "|1",
       "audio|" + kRtp + "|0, video|" + kRtp + "|1"},
      // Anything else is the Common offer with the channel name; the
      // answer names the channel too.
      {"Common session", true, "data",
       "Common|Common session|5, data|Channel Name|6",
       "Common|Common session|5, data|Channel Name|6"},
      {"urn:other", false, "",
       "Common|Common session|5, |Channel Name|6",
       "Common|Common session|5, |Channel Name|6"},
  };
  for (const Case& c : cases) {
    Desc offer(CreateMediaOffer(c.session_type, c.video, c.channel));
    // Adding session_type to the failure message names the case that failed.
    EXPECT_EQ(c.offer, Contents(offer.get())) << c.session_type;
    Desc answer(CreateMediaAnswer(offer.get()));
    EXPECT_EQ(c.answer, Contents(answer.get())) << c.session_type;
  }
}

// "odd" holds a control description under a foreign type, so GetFirstControlContent must skip it
// and return c1. No content has media 7, and a null description yields null.
TEST(ContentDescriptionTest, LookupByMediaTypeSkipsForeignTypes) {
  SessionDescription sdesc;
  sdesc.AddContent("odd", "urn:foreign", new ControlContentDescription);
  sdesc.AddContent("c1", kDc, new ControlContentDescription);
  sdesc.AddContent("c2", kDc, new ControlContentDescription);
  sdesc.AddContent("n", "Channel Name", new ChannelNameContentDescription);
  EXPECT_EQ("c1", GetFirstControlContent(&sdesc)->name);
  EXPECT_EQ("n", GetFirstChannelNameContent(&sdesc)->name);
  EXPECT_EQ(nullptr, GetFirstAudioContent(&sdesc));
  EXPECT_EQ(nullptr, GetFirstCommonContent(nullptr));
  EXPECT_EQ(nullptr, FindContentByMediaType(&sdesc, 7));
}

// The viewer's four sessions: the element each initiate carries, and what
// the desktop server reads from it after the stanza crossed the wire.
TEST(ContentDescriptionTest, ViewerSessionsSurviveTheWire) {
  struct Case {
    std::string session_type;
    std::string channel;
    std::string xml;
    std::string read;
  } cases[] = {
      {kRtp, "", "<rtp:description xmlns:rtp=\"" + kRtp + "\"/>",
       "audio|" + kRtp + "|0"},
      {kRv, "", "<rv:description xmlns:rv=\"" + kRv + "\"/>",
       "rvideo|" + kRv + "|3"},
      {kDc, "", "<dc:description xmlns:dc=\"" + kDc + "\"/>",
       "control|" + kDc + "|2"},
      {"Common session", "data",
       "<ses:description xmlns:ses=\"Common session\">"
       "<name:data xmlns:name=\"Channel Name\"/></ses:description>",
       "Common|Common session|5, data|Channel Name|6"},
  };
  // Every case offers without video. Each one checks the exact element text, then what a peer
  // parses after the wire trip, then that the answer makes the same trip back with the same
  // contents.
  for (const Case& c : cases) {
    Desc offer(CreateMediaOffer(c.session_type, false, c.channel));
    Elem elem(WriteSessionDescriptionXml(offer.get()));
    ASSERT_TRUE(elem) << c.session_type;
    EXPECT_EQ(c.xml, elem->ToString());
    Elem received = OverTheWire(elem.get());
    ASSERT_TRUE(received);
    Desc read(ParseSessionDescriptionXml(received.get()));
    EXPECT_EQ(c.read, Contents(read.get())) << c.session_type;
    // The answer goes back the same way and reads as the same contents.
    Desc answer(CreateMediaAnswer(read.get()));
    Elem answer_elem(WriteSessionDescriptionXml(answer.get()));
    ASSERT_TRUE(answer_elem);
    Elem answer_received = OverTheWire(answer_elem.get());
    Desc answer_read(ParseSessionDescriptionXml(answer_received.get()));
    EXPECT_EQ(c.read, Contents(answer_read.get())) << c.session_type;
  }
}

// The reader goes by namespace URI and local name. A default namespace or prefix "x" reads like
// "rtp", and video_rtp="1" adds a video content. Children in the Channel Name namespace give the
// channel's name, while <other/> and text are skipped. An unknown namespace or a wrong element
// name gives no contents.
TEST(ContentDescriptionTest, ReaderGoesByNamespaceNotByPrefix) {
  struct Case {
    std::string xml;
    std::string read;
  } cases[] = {
      // Re-serialised by a server: default namespace, other prefixes.
      {"<description xmlns=\"" + kRtp + "\"/>", "audio|" + kRtp + "|0"},
      {"<x:description xmlns:x=\"" + kRtp + "\"/>", "audio|" + kRtp + "|0"},
      {"<rtp:description xmlns:rtp=\"" + kRtp + "\" video_rtp=\"1\"/>",
       "audio|" + kRtp + "|0, video|" + kRtp + "|1"},
      {"<d:description xmlns:d=\"" + kPv + "\"/>", "pvideo|" + kPv + "|4"},
      {"<description xmlns=\"Common session\"><mux xmlns=\"Channel Name\"/>"
       "<other/></description>",
       "Common|Common session|5, mux|Channel Name|6"},
      // No channel named: the Common content alone.
      {"<description xmlns=\"Common session\">text</description>",
       "Common|Common session|5"},
      {"<description xmlns=\"urn:unknown\"/>", ""},
      {"<other xmlns=\"" + kDc + "\"/>", ""},
  };
  for (const Case& c : cases) {
    Elem elem = Parse(c.xml);
    ASSERT_TRUE(elem) << c.xml;
    Desc read(ParseSessionDescriptionXml(elem.get()));
    EXPECT_EQ(c.read, Contents(read.get())) << c.xml;
  }
}

// The writer uses the first content of a known session type and the last Channel Name content:
// with channels a and b it prints b. A foreign first content is skipped. A lone Channel Name
// content, or no content at all, writes no element.
TEST(ContentDescriptionTest, WriterTakesFirstSessionContentAndLastChannel) {
  struct Content {
    const char* name;
    std::string type;
    int media;
  };
  struct Case {
    std::vector<Content> contents;
    std::string xml;  // empty: no element
  } cases[] = {
      {{{"data", "Channel Name", 6}, {"Common", "Common session", 5}},
       "<ses:description xmlns:ses=\"Common session\">"
       "<name:data xmlns:name=\"Channel Name\"/></ses:description>"},
      {{{"a", "Channel Name", 6},
        {"Common", "Common session", 5},
        {"b", "Channel Name", 6}},
       "<ses:description xmlns:ses=\"Common session\">"
       "<name:b xmlns:name=\"Channel Name\"/></ses:description>"},
      {{{"data", "Channel Name", 6}}, ""},
      {{{"x", "urn:foreign", 2}, {"control", kDc, 2}},
       "<dc:description xmlns:dc=\"" + kDc + "\"/>"},
      // The RTP offer with video is still one empty RTP element.
      {{{"audio", kRtp, 0}, {"video", kRtp, 1}},
       "<rtp:description xmlns:rtp=\"" + kRtp + "\"/>"},
      // A channel name that is no element name is left out, never printed
      // as broken XML.
      {{{"Common", "Common session", 5}, {"", "Channel Name", 6}},
       "<ses:description xmlns:ses=\"Common session\"/>"},
      {{{"Common", "Common session", 5}, {"a b<", "Channel Name", 6}},
       "<ses:description xmlns:ses=\"Common session\"/>"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SessionDescription sdesc;
    for (const Content& content : c.contents)
      sdesc.AddContent(content.name, content.type,
                       NewMediaContentDescription(content.media));
    Elem elem(WriteSessionDescriptionXml(&sdesc));
    // A null element is compared as the empty string, which is what the "no element" cases expect.
    EXPECT_EQ(c.xml, elem ? elem->ToString() : std::string()) << c.xml;
  }
}

// Protocol 1 gives the legacy form, with a namespace per media and a src-id child. Protocols 0 and
// 2 give the RTP-application form, with a media attribute and no source id: the case with protocol
// 2 and ssrc 5 prints none. 4294967295 shows that the largest uint32 prints as unsigned, and video
// with ssrc 0 prints an empty src-id.
TEST(ContentDescriptionTest, PerContentFormsRoundTrip) {
  struct Case {
    int protocol;
    int media;
    bool ssrc_set;
    uint32_t ssrc;
    std::string xml;
  } cases[] = {
      {1, 0, false, 0,
       "<description xmlns=\"http://www.google.com/session/phone\"/>"},
      {1, 0, true, 4294967295u,
       "<description xmlns=\"http://www.google.com/session/phone\">"
       "<src-id xmlns=\"http://www.google.com/session/audio\">4294967295"
       "</src-id></description>"},
      {1, 1, true, 0,
       "<description xmlns=\"http://www.google.com/session/video\">"
       "<src-id xmlns=\"http://www.google.com/session/video\"/>"
       "</description>"},
      {2, 0, true, 5,
       "<description xmlns=\"" + kRtp + "\" media=\"audio\"/>"},
      {0, 1, false, 0,
       "<description xmlns=\"" + kRtp + "\" media=\"video\"/>"},
      {1, 2, false, 0,
       "<description xmlns=\"" + kDc + "\" media=\"control\"/>"},
      {2, 2, false, 0,
       "<description xmlns=\"" + kDc + "\" media=\"control\"/>"},
      {1, 3, false, 0,
       "<description xmlns=\"" + kRv + "\" media=\"rvideo\"/>"},
      {2, 4, false, 0,
       "<description xmlns=\"" + kPv + "\" media=\"pvideo\"/>"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MediaContentDescription> media(
        NewMediaContentDescription(c.media));
    media->ssrc_set = c.ssrc_set;
    media->ssrc = c.ssrc;
    buzz::XmlElement* raw = nullptr;
    ASSERT_TRUE(WriteMediaContentXml(c.protocol, media.get(), &raw, nullptr));
    Elem elem(raw);
    EXPECT_EQ(c.xml, elem->ToString());

    // Control, rvideo and pvideo read back only in the RTP-application
    // form; the legacy reader knows phone and video.
    if (c.protocol == 1 && c.media > 1) continue;
    const ContentDescription* parsed = nullptr;
    // Parsing after OverTheWire also checks that the printed namespaces survive inside a stanza.
    ASSERT_TRUE(ParseMediaContentXml(c.protocol, OverTheWire(elem.get()).get(),
                                     &parsed, nullptr))
        << c.xml;
    std::unique_ptr<const MediaContentDescription> back(
        dynamic_cast<const MediaContentDescription*>(parsed));
    ASSERT_TRUE(back);
    EXPECT_EQ(c.media, back->type());
    // Only the legacy form carries the source id.
    EXPECT_EQ(c.protocol == 1 && c.ssrc_set, back->ssrc_set) << c.xml;
    // The RTP-application form reads the ssrc back as 0 whatever was written.
    EXPECT_EQ(c.protocol == 1 ? c.ssrc : 0u, back->ssrc) << c.xml;
  }
}

// The sentinel 1 is never dereferenced; it only shows that out is left untouched when writing
// fails. A Common content (media 5) cannot be written in protocol 1.
TEST(ContentDescriptionTest, PerContentFailuresLeaveTheOutputAlone) {
  CommonContentDescription common;
  buzz::XmlElement* sentinel = reinterpret_cast<buzz::XmlElement*>(1);
  buzz::XmlElement* out = sentinel;
  WriteError werror;
  EXPECT_FALSE(WriteMediaContentXml(1, &common, &out, &werror));
  EXPECT_EQ("Unknown content type: 5", werror.text);
  EXPECT_EQ(sentinel, out);

  struct Case {
    int protocol;
    std::string xml;
    std::string error;
  } cases[] = {
      {1, "<description xmlns=\"urn:x\"/>", "Unknown content type: urn:x"},
      {2, "<description xmlns=\"urn:x\"/>",
       "element 'urn:x:description' missing required attribute 'media'"},
      {2, "<description media=\"data\"/>", "Unknown media: data"},
  };
  // Three failures are covered: an unknown namespace in protocol 1, a missing media attribute, and
  // an unknown media value. Each one sets the error text and leaves parsed null.
  for (const Case& c : cases) {
    Elem elem = Parse(c.xml);
    const ContentDescription* parsed = nullptr;
    ParseError error;
    EXPECT_FALSE(ParseMediaContentXml(c.protocol, elem.get(), &parsed, &error));
    EXPECT_EQ(c.error, error.text);
    EXPECT_EQ(nullptr, parsed);
  }

  // A source id that is no number still counts as set.
  Elem junk = Parse(
      "<d xmlns=\"http://www.google.com/session/phone\">"
      "<src-id xmlns=\"http://www.google.com/session/audio\">x1</src-id></d>");
  const ContentDescription* parsed = nullptr;
  ASSERT_TRUE(ParseMediaContentXml(1, junk.get(), &parsed, nullptr));
  // Taking ownership frees the parsed description even when a later expectation fails.
  std::unique_ptr<const ContentDescription> owned(parsed);
  const MediaContentDescription* media =
      dynamic_cast<const MediaContentDescription*>(parsed);
  EXPECT_TRUE(media->ssrc_set);
  EXPECT_EQ(0u, media->ssrc);
}

TEST(ContentDescriptionTest, RtpParameters) {
  // A negative value is written exactly as given, and the element carries the rtp prefix that the
  // writer declares.
  Elem param(WriteRtpParameter("bitrate", -3));
  EXPECT_EQ("<rtp:parameter name=\"bitrate\" value=\"-3\" xmlns:rtp=\"" +
                kRtp + "\"/>",
            param->ToString());

  // The parser keeps "12x" for the duplicate name a, not the later 13. It drops b with its empty
  // value, the parameter with no name, and the non-parameter element, so only a remains.
  Elem list = Parse("<d xmlns=\"" + kRtp + "\">"
                    "<parameter name=\"a\" value=\"12x\"/>"
                    "<parameter name=\"a\" value=\"13\"/>"
                    "<parameter name=\"b\" value=\"\"/>"
                    "<parameter value=\"1\"/>"
                    "<other name=\"c\" value=\"1\"/></d>");
  std::map<std::string, std::string> params;
  ParseRtpParameters(list.get(), &params);
  ASSERT_EQ(1u, params.size());
  EXPECT_EQ("12x", params["a"]);
  // The leading digits of "12x" read as 12, and a name that is missing returns the default 7.
  EXPECT_EQ(12, FindRtpParameterInt(params, "a", 7));
  EXPECT_EQ(7, FindRtpParameterInt(params, "b", 7));
}

}  // namespace
}  // namespace cricket
