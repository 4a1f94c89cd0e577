// The disk cache over the file system of filesystem.h.
#ifndef TALK_BASE_UNIX_DISK_CACHE_H_
#define TALK_BASE_UNIX_DISK_CACHE_H_

#include "talk/base/disk_cache.h"

namespace talk_base {

class UnixDiskCache : public DiskCache {
 protected:
  // Takes in every cache file of the folder, each resource last modified
  // when its newest file was. Files with shortened names are removed: their
  // identifiers cannot be read back, so nothing would ever find them.
  bool LoadEntries() override;
  // Removes only the files whose names the cache makes; anything else in
  // the folder stays.
  bool RemoveFiles() override;
  bool ResourceFileExists(const std::string& filename) const override;
  bool RemoveResourceFile(const std::string& filename) const override;

 private:
  // Calls visit(full file name, iterator at the file) for every cache file
  // of the folder; false when the folder cannot be read or a visit failed.
  template <class Visit>
  bool ForEachCacheFile(Visit visit);
};

}  // namespace talk_base

#endif  // TALK_BASE_UNIX_DISK_CACHE_H_
