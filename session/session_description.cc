/*
 * Looks up and frees the contents of a session description. The two free finders scan a content
 * list from the front and return the first match, and the member lookups run them over the
 * object's own list. The destructor deletes the description of every record that AddContent
 * appended.
 */
#include "session/session_description.h"

namespace cricket {

const ContentInfo* FindContentInfoByName(const ContentInfos& contents,
                                         const std::string& name) {
  // When two contents share a name, the one appended first wins, because AddContent appends and
  // this scan starts at the front.
  for (const ContentInfo& content : contents)
    if (content.name == name) return &content;
  return nullptr;
}

const ContentInfo* FindContentInfoByType(const ContentInfos& contents,
                                         const std::string& type) {
  for (const ContentInfo& content : contents)
    if (content.type == type) return &content;
  return nullptr;
}

SessionDescription::~SessionDescription() {
  for (ContentInfo& content : contents_) delete content.description;
}

void SessionDescription::AddContent(const std::string& name,
                                    const std::string& type,
                                    const ContentDescription* description) {
  contents_.push_back(ContentInfo{name, type, description});
}

const ContentInfo* SessionDescription::GetContentByName(
    const std::string& name) const {
  return FindContentInfoByName(contents_, name);
}

const ContentInfo* SessionDescription::FirstContentByType(
    const std::string& type) const {
  return FindContentInfoByType(contents_, type);
}

}  // namespace cricket
