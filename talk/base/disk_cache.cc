/*
 * Tracks each resource in entries_, keyed by identifier, with its lock state, open streams,
 * counted size and modification time, and keeps total_size_ and total_accessors_ as their sums.
 * Writers call LockResource, WriteResource and UnlockResource in that order. Each stream handed
 * out is a DiskCacheAdapter that gives the resource back through ReleaseResource, which adds a
 * written file's size to the totals and completes a pending unlock. CheckLimit runs after loading
 * and after unlocking, and before locking when over the limit; it deletes unheld resources oldest
 * first. ResourceFilename builds file names by escaping the identifier and shortening long ones
 * with an MD5 digest.
 */
#include "talk/base/disk_cache.h"

#include <limits.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "talk/base/disk_cache_adapter.h"
#include "talk/base/filesystem.h"
#include "talk/base/logging.h"
#include "talk/base/md5.h"
#include "talk/base/stream.h"
#include "talk/base/string_encode.h"

namespace talk_base {

namespace {

const char kEscape = '%';
// Marks a base name shortened to fit the file system; encode never writes
// '%' followed by anything but two hexadecimal digits, so no escaped
// identifier contains it.
const char kShortenedMark[] = "%~";
// Room for the longest extension, ".4294967295".
const size_t kMaxBasename = NAME_MAX - 11;
// Room set aside for the digest that ends a shortened name.
const size_t kDigestLength = 32;

// The longest prefix of an escaped name of at most len bytes that does not
// cut an escape apart.
std::string EscapedPrefix(const std::string& escaped, size_t len) {
  if (len >= escaped.size())
    return escaped;
  // A cut just after '%' or after '%' and one digit drops the partial escape: in "ab%2Fc", a
  // length of 3 or 4 both give "ab".
  if (len >= 1 && escaped[len - 1] == kEscape)
    len -= 1;
  else if (len >= 2 && escaped[len - 2] == kEscape)
    len -= 2;
  return escaped.substr(0, len);
}

}  // namespace

DiskCache::Entry::Entry()
    : lock_state(kUnlocked),
      accessors(0),
      size(0),
      streams(0),
      last_modified(time(nullptr)) {}

DiskCache::DiskCache() : max_cache_(0), total_size_(0), total_accessors_(0) {}

DiskCache::~DiskCache() {}

bool DiskCache::Initialize(const std::string& folder, size_t size_limit) {
  // A set folder means Initialize already ran, which is what limits it to one call.
  if (!folder_.empty())
    return false;
  Pathname path;
  path.SetFolder(folder);
  if (!Filesystem::CreateFolder(path))
    return false;
  // Taking the folder back from the Pathname gives it a trailing delimiter whether or not the
  // caller wrote one.
  folder_ = path.Folder();
  max_cache_ = size_limit;
  if (!LoadEntries())
    return false;
  return CheckLimit();
}

bool DiskCache::Purge() {
  if (folder_.empty())
    return false;
  if (total_accessors_ > 0) {
    LOG_F(LS_WARNING) << "Cache files open";
    return false;
  }
  if (!RemoveFiles())
    return false;
  entries_.clear();
  total_size_ = 0;
  return true;
}

bool DiskCache::LockResource(const std::string& id) {
  Entry* entry = GetOrCreateEntry(id);
  // A resource in kUnlocking, whose write streams are still open after UnlockResource, passes both
  // checks and may be locked again.
  if (entry->lock_state == kLocked)
    return false;
  if (entry->lock_state == kUnlocked && entry->accessors > 0)
    return false;
  // The entry just created is unlocked and unheld, so CheckLimit may delete it; the pointer above
  // is then stale, which is why the entry is looked up again.
  if (total_size_ > max_cache_ && !CheckLimit()) {
    LOG_F(LS_WARNING) << "Cache overfull";
    return false;
  }
  // The check may have evicted the entry.
  GetOrCreateEntry(id)->lock_state = kLocked;
  return true;
}

StreamInterface* DiskCache::WriteResource(const std::string& id,
                                          size_t index) {
  Entry* entry = GetEntry(id);
  if (!entry || entry->lock_state != kLocked)
    return nullptr;

  std::string filename = ResourceFilename(id, index);
  size_t previous_size = 0;
  FileStream::GetFileSize(filename, &previous_size);
  // The subtraction below is capped at what the entry counted: a file of 150 bytes on an entry
  // counting 100 removes only 100.
  if (previous_size > entry->size)
    previous_size = entry->size;

  std::unique_ptr<FileStream> file(new FileStream());
  if (!file->Open(filename, "wb")) {
    LOG_F(LS_ERROR) << "Couldn't create cache file";
    return nullptr;
  }

  // The old file's bytes leave the totals now; the new ones are counted
  // when the stream is given back.
  entry->size -= previous_size;
  total_size_ -= previous_size;
  if (entry->streams < index + 1)
    entry->streams = index + 1;
  ++entry->accessors;
  ++total_accessors_;
  return new DiskCacheAdapter(this, id, index, file.release());
}

bool DiskCache::UnlockResource(const std::string& id) {
  Entry* entry = GetEntry(id);
  if (!entry || entry->lock_state != kLocked)
    return false;
  // Open write streams defer the unlock; the last ReleaseResource finishes it.
  if (entry->accessors > 0) {
    entry->lock_state = kUnlocking;
    return true;
  }
  entry->lock_state = kUnlocked;
  entry->last_modified = time(nullptr);
  CheckLimit();
  return true;
}

StreamInterface* DiskCache::ReadResource(const std::string& id,
                                         size_t index) {
  Entry* entry = GetEntry(id);
  // Reads are refused while a writer holds or is still finishing the resource, and for indexes
  // never written.
  if (!entry || entry->lock_state != kUnlocked || index >= entry->streams)
    return nullptr;
  std::unique_ptr<FileStream> file(new FileStream());
  if (!file->Open(ResourceFilename(id, index), "rb"))
    return nullptr;
  ++entry->accessors;
  ++total_accessors_;
  return new DiskCacheAdapter(this, id, index, file.release());
}

bool DiskCache::HasResource(const std::string& id) const {
  const Entry* entry = GetEntry(id);
  return entry && entry->streams > 0;
}

bool DiskCache::HasResourceStream(const std::string& id, size_t index) const {
  const Entry* entry = GetEntry(id);
  return entry && index < entry->streams &&
         ResourceFileExists(ResourceFilename(id, index));
}

bool DiskCache::DeleteResource(const std::string& id) {
  Entry* entry = GetEntry(id);
  if (!entry)
    return true;
  if (entry->lock_state != kUnlocked || entry->accessors > 0)
    return false;

  bool success = true;
  for (size_t index = 0; index < entry->streams; ++index) {
    std::string filename = ResourceFilename(id, index);
    // Streams below streams may never have been written, so missing files are skipped rather than
    // counted as failures.
    if (!ResourceFileExists(filename))
      continue;
    if (!RemoveResourceFile(filename)) {
      LOG_F(LS_ERROR) << "Couldn't remove cache file: " << filename;
      success = false;
    }
  }
  // The entry pointer is invalid after the erase, so the size comes off the total first.
  total_size_ -= entry->size;
  entries_.erase(id);
  return success;
}

void DiskCache::ReleaseResource(const std::string& id, size_t index) {
  Entry* entry = GetEntry(id);
  if (!entry) {
    LOG_F(LS_WARNING) << "Missing cache entry";
    return;
  }
  --entry->accessors;
  --total_accessors_;
  // A reader changes no sizes; only the count of holders drops.
  if (entry->lock_state == kUnlocked)
    return;

  // Only write streams are open on a resource that is not unlocked.
  size_t size = 0;
  // The file's size at release is counted: a stream written to 500 bytes adds 500 to the entry and
  // the total, after WriteResource took the old file's bytes out.
  FileStream::GetFileSize(ResourceFilename(id, index), &size);
  entry->size += size;
  total_size_ += size;
  if (entry->lock_state == kUnlocking && entry->accessors == 0) {
    entry->lock_state = kUnlocked;
    entry->last_modified = time(nullptr);
    CheckLimit();
  }
}

bool DiskCache::CheckLimit() {
  // Each pass deletes one resource, so the loop ends when the total fits or when nothing unheld is
  // left.
  while (total_size_ > max_cache_) {
    // The least recently modified of the resources nobody holds; ties go to
    // the first in key order.
    std::map<std::string, Entry>::iterator oldest = entries_.end();
    for (std::map<std::string, Entry>::iterator it = entries_.begin();
         it != entries_.end(); ++it) {
      if (it->second.lock_state != kUnlocked || it->second.accessors > 0)
        continue;
      // The strict comparison keeps the earlier key when times are equal.
      if (oldest == entries_.end() ||
          it->second.last_modified < oldest->second.last_modified)
        oldest = it;
    }
    if (oldest == entries_.end()) {
      LOG_F(LS_WARNING) << "All resources are locked!";
      return false;
    }
    std::string id = oldest->first;
    if (!DeleteResource(id)) {
      LOG_F(LS_ERROR) << "Couldn't delete from cache!";
      return false;
    }
  }
  return true;
}

std::string DiskCache::ResourceFilename(const std::string& id,
                                        size_t index) const {
  // Escaping turns each byte into at most three characters, and one more byte is left for a
  // terminator.
  std::vector<char> buffer(id.size() * 3 + 1);
  size_t len = encode(buffer.data(), buffer.size(), id.data(), id.size(),
                      unsafe_filename_characters(), kEscape);
  std::string basename(buffer.data(), len);
  // Where NAME_MAX is 255 the limit is 244, so a shortened name keeps a 210-byte escaped prefix,
  // then "%~", then the 32-character digest.
  if (basename.size() > kMaxBasename) {
    basename = EscapedPrefix(basename, kMaxBasename - (sizeof(kShortenedMark) -
                                                        1) - kDigestLength) +
               kShortenedMark + MD5(id);
  }

  char extension[32];
  snprintf(extension, sizeof(extension), ".%u",
           static_cast<unsigned>(index));
  Pathname path;
  path.SetFolder(folder_);
  path.SetBasename(basename);
  path.SetExtension(extension);
  return path.FullName();
}

bool DiskCache::IsResourceFilename(const std::string& filename) const {
  std::string extension = Pathname(filename).Extension();
  // A cache extension is '.' followed by the index, so only its second character needs to be a
  // digit.
  return extension.size() >= 2 &&
         isdigit(static_cast<unsigned char>(extension[1]));
}

bool DiskCache::ParseResourceFilename(const std::string& filename,
                                      std::string* id, size_t* index) const {
  if (!IsResourceFilename(filename))
    return false;
  Pathname path(filename);
  unsigned number = 0;
  if (sscanf(path.Extension().c_str(), ".%u", &number) != 1)
    return false;
  std::string basename = path.Basename();
  // A shortened name keeps only a prefix of the identifier, so no identifier can be read back from
  // it.
  if (basename.find(kShortenedMark) != std::string::npos)
    return false;

  // Decoding never makes text longer, so the base name's length plus one is enough.
  std::vector<char> buffer(basename.size() + 1);
  size_t len = decode(buffer.data(), buffer.size(), basename.data(),
                      basename.size(), kEscape);
  id->assign(buffer.data(), len);
  *index = number;
  return true;
}

void DiskCache::RecordFile(const std::string& id, size_t index, size_t size,
                           time_t modified) {
  bool is_new = GetEntry(id) == nullptr;
  Entry* entry = GetOrCreateEntry(id);
  if (entry->streams < index + 1)
    entry->streams = index + 1;
  entry->size += size;
  total_size_ += size;
  // A new entry takes the file's time instead of the time it was created; an existing one keeps
  // the newest time among its files.
  if (is_new || modified > entry->last_modified)
    entry->last_modified = modified;
}

DiskCache::Entry* DiskCache::GetEntry(const std::string& id) {
  std::map<std::string, Entry>::iterator it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

const DiskCache::Entry* DiskCache::GetEntry(const std::string& id) const {
  std::map<std::string, Entry>::const_iterator it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

DiskCache::Entry* DiskCache::GetOrCreateEntry(const std::string& id) {
  // A missing identifier gets a default Entry: unlocked, unheld, empty and stamped with the
  // current time.
  return &entries_[id];
}

}  // namespace talk_base
