/*
 * Checks the PLAIN SASL handler without a server. It covers which offered mechanism the handler
 * picks under the rule on encryption, the exact auth element and Base64 credential it builds for
 * several JIDs and passwords, and that it answers any challenge with an abort. Each test builds
 * its own handler from a JID, a password wrapped by Secret and the allow-plain flag.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "talk/base/base64.h"
#include "xmpp/constants.h"
#include "xmpp/plain_sasl_handler.h"
#include "xmpp/sasl_mechanism.h"
#include "xmpp/xml_element.h"

namespace buzz {
namespace {

// Lets the tests pass plain strings where the handler takes a CryptString.
talk_base::CryptString Secret(const std::string& text) {
  return talk_base::CryptString(talk_base::InsecureCryptStringImpl(text));
}

// PLAIN is chosen when the stream is encrypted or plain is allowed, and never when neither holds.
// The match is case-sensitive, so "plain" is not taken, and an offer without PLAIN yields "",
// meaning no mechanism.
TEST(SaslTest, PlainChosenOnlyUnderTheEncryptionRule) {
  const std::vector<std::string> offer = {"SCRAM-SHA-1", "PLAIN"};
  const std::vector<std::string> lower = {"plain"};
  const std::vector<std::string> none = {"SCRAM-SHA-1", "DIGEST-MD5"};
  struct Case {
    const std::vector<std::string>& offered;
    bool encrypted;
    bool allow_plain;
    const char* chosen;
  } cases[] = {
      {offer, true, false, "PLAIN"}, {offer, false, true, "PLAIN"},
      {offer, false, false, ""},     {lower, true, true, ""},
      {none, true, true, ""},
  };
  for (const Case& c : cases) {
    PlainSaslHandler handler(Jid("alice@vexa.test"), Secret("pw"),
                             c.allow_plain);
    EXPECT_EQ(c.chosen, handler.SelectMechanism(c.offered, c.encrypted))
        << c.encrypted << c.allow_plain;
  }
  PlainSaslHandler handler(Jid("alice@vexa.test"), Secret("pw"), false);
  // MakeMechanism needs the exact name, so a trailing space or an unsupported mechanism gives
  // null. PLAIN is still made with allow_plain false, because the encryption rule is applied only
  // in SelectMechanism.
  EXPECT_EQ(nullptr, handler.MakeMechanism("PLAIN "));
  EXPECT_EQ(nullptr, handler.MakeMechanism("SCRAM-SHA-1"));
  std::unique_ptr<SaslMechanism> plain(handler.MakeMechanism("PLAIN"));
  ASSERT_TRUE(plain);
  EXPECT_EQ("PLAIN", plain->MechanismName());
}

// The credential is NUL, node, NUL, password: "alice" with "secret" gives 1 + 5 + 1 + 6 = 13
// bytes. The resource never appears, a domain-only JID leaves the node empty, and an empty
// password leaves the credential ending in its second NUL.
TEST(SaslTest, PlainCredentialKnownAnswers) {
  const std::string long_node(40, 'n');
  const std::string long_pass(70, 'p');
  struct Case {
    std::string jid;
    std::string password;
    std::string credential;  // before Base64
  } cases[] = {
      {"alice@vexa.test/res", "secret", std::string("\0alice\0secret", 13)},
      {"vexa.test", "secret", std::string("\0\0secret", 8)},
      {"alice@vexa.test", "", std::string("\0alice\0", 7)},
      {long_node + "@vexa.test", long_pass,
       std::string(1, '\0') + long_node + std::string(1, '\0') + long_pass},
  };
  for (const Case& c : cases) {
    PlainSaslHandler handler(Jid(c.jid), Secret(c.password), false);
    std::unique_ptr<SaslMechanism> plain(handler.MakeMechanism("PLAIN"));
    std::unique_ptr<XmlElement> auth(plain->CreateAuthElement());
    EXPECT_EQ(talk_base::Base64::Decode(auth->BodyText()), c.credential)
        << c.jid;
    // The whole element is compared, including attribute order and the Base64 body.
    EXPECT_EQ(
        "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" "
        "mechanism=\"PLAIN\">" +
            talk_base::Base64::Encode(c.credential) + "</auth>",
        auth->ToString());
  }
  // The fixed vector of the transcripts.
  PlainSaslHandler handler(Jid("alice@vexa.test"), Secret("secret"), false);
  std::unique_ptr<SaslMechanism> plain(handler.MakeMechanism("PLAIN"));
  std::unique_ptr<XmlElement> auth(plain->CreateAuthElement());
  // The 13-byte alice/secret credential encodes to 20 Base64 characters, the last two of which are
  // padding.
  EXPECT_EQ("AGFsaWNlAHNlY3JldA==", auth->BodyText());
  // The namespace declaration comes first and the mechanism attribute second.
  EXPECT_EQ(QN_XMLNS, auth->FirstAttr()->Name());
  EXPECT_EQ(QN_MECHANISM, auth->FirstAttr()->NextAttr()->Name());
}

// PLAIN sends everything in its first message, so it meets any challenge with an abort element.
TEST(SaslTest, ChallengesAreAborted) {
  PlainSaslHandler handler(Jid("alice@vexa.test"), Secret("x"), false);
  std::unique_ptr<SaslMechanism> plain(handler.MakeMechanism("PLAIN"));
  XmlElement challenge(QN_SASL_CHALLENGE);
  std::unique_ptr<XmlElement> answer(plain->AnswerChallenge(&challenge));
  EXPECT_EQ("<abort xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>",
            answer->ToString());
}

}  // namespace
}  // namespace buzz
