// The file system over the POSIX calls.
#ifndef TALK_BASE_UNIX_FILESYSTEM_H_
#define TALK_BASE_UNIX_FILESYSTEM_H_

#include "talk/base/filesystem.h"

namespace talk_base {

// Holds no state: each call works only on the paths it is given.
class UnixFilesystem : public FilesystemInterface {
 public:
  // Takes only folder paths (ending in '/'), makes missing parents first, and is true when the
  // folder exists afterwards.
  bool CreateFolder(const Pathname& path) override;
  FileStream* OpenFile(const Pathname& path, const std::string& mode) override;
  // Removes a file, a link (never its target), or a folder together with everything in it.
  bool Delete(const Pathname& path) override;
  // Renames, or copies and then deletes when the two paths lie on different devices.
  bool MoveFile(const Pathname& old_path, const Pathname& new_path) override;
  bool CopyFile(const Pathname& old_path, const Pathname& new_path) override;
  bool IsFolder(const Pathname& path) override;
  bool Exists(const Pathname& path) override;
  // True for the temporary folder's name followed by '/'.
  bool IsTemporaryPath(const Pathname& path) override;
  bool GetTemporaryFolder(Pathname& path, bool create,
                          const std::string* append) override;
  std::string TempFilename(const Pathname& folder,
                           const std::string& prefix) override;
  bool GetFileSize(const Pathname& path, size_t* size) override;
};

}  // namespace talk_base

#endif  // TALK_BASE_UNIX_FILESYSTEM_H_
