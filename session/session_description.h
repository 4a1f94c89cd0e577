// What a session carries: its contents, each a name, a type (the
// description namespace it belongs to) and a content description.
//
// A session description owns the content descriptions added to it and
// deletes them with itself. Descriptions are built and read on the session
// manager's signalling thread; once handed to a session they are not
// changed, so the channels may read them on the worker thread while the
// session keeps them alive.
#ifndef SESSION_SESSION_DESCRIPTION_H_
#define SESSION_SESSION_DESCRIPTION_H_

#include <string>
#include <vector>

namespace cricket {

// Root of every content description.
class ContentDescription {
 public:
  virtual ~ContentDescription() {}
};

struct ContentInfo {
  std::string name;
  std::string type;
  // Owned by the session description that holds this record.
  const ContentDescription* description;
};

typedef std::vector<ContentInfo> ContentInfos;

// The first content whose name (or type) equals the text byte for byte;
// null when there is none.
const ContentInfo* FindContentInfoByName(const ContentInfos& contents,
                                         const std::string& name);
const ContentInfo* FindContentInfoByType(const ContentInfos& contents,
                                         const std::string& type);

class SessionDescription {
 public:
  SessionDescription() {}
  ~SessionDescription();
  SessionDescription(const SessionDescription&) = delete;
  SessionDescription& operator=(const SessionDescription&) = delete;

  // Appends a content, even when one of that name is already there; the
  // description passes to this object.
  void AddContent(const std::string& name, const std::string& type,
                  const ContentDescription* description);

  const ContentInfo* GetContentByName(const std::string& name) const;
  const ContentInfo* FirstContentByType(const std::string& type) const;

  const ContentInfos& contents() const { return contents_; }

 private:
  ContentInfos contents_;
};

}  // namespace cricket

#endif  // SESSION_SESSION_DESCRIPTION_H_
