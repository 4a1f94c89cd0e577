/*
 * Loading and clearing share ForEachCacheFile. It walks the cache folder and hands each non-folder
 * entry that IsResourceFilename accepts to a callback. The result is false when the folder cannot
 * be read or when any callback returned false.
 */
#include "talk/base/unix_disk_cache.h"

#include "talk/base/directory_iterator.h"
#include "talk/base/filesystem.h"

namespace talk_base {

template <class Visit>
bool UnixDiskCache::ForEachCacheFile(Visit visit) {
  Pathname folder;
  folder.SetFolder(this->folder());
  DirectoryIterator it;
  if (!it.Iterate(folder))
    return false;
  bool success = true;
  do {
    if (!it.IsDirectory() && IsResourceFilename(it.Name()) &&
        !visit(folder.Folder() + it.Name(), it))
      success = false;
  } while (it.Next());
  return success;
}

bool UnixDiskCache::LoadEntries() {
  return ForEachCacheFile([this](const std::string& filename,
                          const DirectoryIterator& it) {
    std::string id;
    size_t index;
    if (ParseResourceFilename(it.Name(), &id, &index))
      RecordFile(id, index, it.FileSize(), it.ModifyTime());
    else
      Filesystem::Delete(Pathname(filename));
    // Reports true even when the delete of a stray file fails, so one file that cannot be removed
    // does not fail the whole load.
    return true;
  });
}

bool UnixDiskCache::RemoveFiles() {
  return ForEachCacheFile([](const std::string& filename,
                             const DirectoryIterator&) {
    return Filesystem::Delete(Pathname(filename));
  });
}

bool UnixDiskCache::ResourceFileExists(const std::string& filename) const {
  return Filesystem::Exists(Pathname(filename));
}

bool UnixDiskCache::RemoveResourceFile(const std::string& filename) const {
  return Filesystem::Delete(Pathname(filename));
}

}  // namespace talk_base
