// Resources kept as files in one folder under a total size limit.
//
// A resource is named by an identifier and made of numbered byte streams;
// stream i of resource id lives in the file ResourceFilename(id, i). One
// writer fills a resource between LockResource and UnlockResource while
// other resources stay readable; once unlocked, a resource can be read by
// any number of readers at once. When the total size exceeds the limit, the
// least recently modified resources that nobody holds are evicted.
//
// Every stream handed out is a DiskCacheAdapter that gives the resource
// back when it is destroyed; destroy them all before the cache.
//
// The class is abstract: the folder-wide and single-file work is done by a
// subclass (UnixDiskCache). All operations run on one thread; nothing here
// locks.
#ifndef TALK_BASE_DISK_CACHE_H_
#define TALK_BASE_DISK_CACHE_H_

#include <time.h>

#include <cstddef>
#include <map>
#include <string>

namespace talk_base {

class StreamInterface;

class DiskCache {
 public:
  DiskCache();
  virtual ~DiskCache();
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  // Creates the folder when missing (a trailing delimiter is optional),
  // takes in the cache files already there and evicts down to the limit.
  // Once only.
  bool Initialize(const std::string& folder, size_t size_limit);
  // Removes every cache file; fails while any stream is handed out.
  bool Purge();

  // Takes the resource for writing; fails while it is locked or being read,
  // or when no room can be made.
  bool LockResource(const std::string& id);
  // A new stream (owned by the caller) replacing stream index of a locked
  // resource, or null.
  StreamInterface* WriteResource(const std::string& id, size_t index);
  // Ends the writing; with write streams still open the resource becomes
  // readable when the last of them is destroyed.
  bool UnlockResource(const std::string& id);

  // A new stream (owned by the caller) over stream index of an unlocked
  // resource, or null.
  StreamInterface* ReadResource(const std::string& id, size_t index);

  bool HasResource(const std::string& id) const;
  bool HasResourceStream(const std::string& id, size_t index) const;
  // True when nothing is left of the resource (also when there was none);
  // false while it is held.
  bool DeleteResource(const std::string& id);

  const std::string& folder() const { return folder_; }
  size_t size_limit() const { return max_cache_; }
  size_t total_size() const { return total_size_; }

  // The file of stream index of resource id. The identifier is escaped so
  // that no name can reach outside the folder: '%', NUL, delimiters and the
  // other characters unsafe in file names become '%' and two hexadecimal
  // digits. A name too long for the file system is shortened and marked
  // with "%~" and a digest; its identifier cannot be read back.
  std::string ResourceFilename(const std::string& id, size_t index) const;
  // Reads an identifier and stream index back from a cache file's name.
  bool ParseResourceFilename(const std::string& filename, std::string* id,
                             size_t* index) const;
  // Whether the name is one this cache makes (also a shortened one).
  bool IsResourceFilename(const std::string& filename) const;

 protected:
  // Brings the entries in line with the files already in the folder (through
  // RecordFile); called once by Initialize.
  virtual bool LoadEntries() = 0;
  // Removes the cache's files; on success Purge drops every entry.
  virtual bool RemoveFiles() = 0;
  virtual bool ResourceFileExists(const std::string& filename) const = 0;
  virtual bool RemoveResourceFile(const std::string& filename) const = 0;

  // Counts a file found in the folder as stream index of resource id.
  void RecordFile(const std::string& id, size_t index, size_t size,
                  time_t modified);

 private:
  friend class DiskCacheAdapter;

  enum LockState { kUnlocked = 0, kLocked = 1, kUnlocking = 2 };

  struct Entry {
    Entry();
    LockState lock_state;
    size_t accessors;  // streams handed out and not yet given back
    size_t size;       // bytes counted in the total
    size_t streams;    // one more than the highest index written
    time_t last_modified;
  };

  Entry* GetEntry(const std::string& id);
  const Entry* GetEntry(const std::string& id) const;
  Entry* GetOrCreateEntry(const std::string& id);
  // Evicts until the total fits the limit.
  bool CheckLimit();
  // A stream of the resource was destroyed.
  void ReleaseResource(const std::string& id, size_t index);

  std::string folder_;
  size_t max_cache_;
  size_t total_size_;
  std::map<std::string, Entry> entries_;
  size_t total_accessors_;
};

}  // namespace talk_base

#endif  // TALK_BASE_DISK_CACHE_H_
