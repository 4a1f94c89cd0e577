// The file system as the transport stack sees it: an interface with one
// POSIX implementation, reached through the static forwarders of
// Filesystem, which all go to one process-wide default instance.
//
// Every operation reports failure by its result (false, or a null stream);
// none throws and none logs a failure. The operations that change the file
// system announce themselves on the log at Info first.
//
// The default instance is made on first use without a lock; make that first
// use before a second thread may.
#ifndef TALK_BASE_FILESYSTEM_H_
#define TALK_BASE_FILESYSTEM_H_

#include <cstddef>
#include <string>

#include "talk/base/pathname.h"

namespace talk_base {

class FileStream;

class FilesystemInterface {
 public:
  // Creates the folder and any missing parents. Only folder paths (a full
  // name ending with '/') are accepted; an existing folder is success.
  virtual bool CreateFolder(const Pathname& path) = 0;
  // A new stream owned by the caller, or null.
  virtual FileStream* OpenFile(const Pathname& path,
                               const std::string& mode) = 0;
  // A file, or a folder with everything in it. A symbolic link is removed
  // itself; what it points to is never touched.
  virtual bool Delete(const Pathname& path) = 0;
  // Renames, or copies and deletes across devices.
  virtual bool MoveFile(const Pathname& old_path,
                        const Pathname& new_path) = 0;
  // A file, or a folder recursively.
  virtual bool CopyFile(const Pathname& old_path,
                        const Pathname& new_path) = 0;
  virtual bool IsFolder(const Pathname& path) = 0;
  virtual bool Exists(const Pathname& path) = 0;
  // Whether the path lies inside the temporary folder.
  virtual bool IsTemporaryPath(const Pathname& path) = 0;
  // The temporary folder; with a name, the folder of that name inside it,
  // created when create is set.
  virtual bool GetTemporaryFolder(Pathname& path, bool create,
                                  const std::string* append) = 0;
  // Creates a new empty file named by the prefix and six random characters
  // in the folder and returns its name.
  virtual std::string TempFilename(const Pathname& folder,
                                   const std::string& prefix) = 0;
  virtual bool GetFileSize(const Pathname& path, size_t* size) = 0;

 protected:
  ~FilesystemInterface() {}
};

// The static forwarders; other code reaches the file system only here.
class Filesystem {
 public:
  // Made on first use; never deleted or replaced.
  static FilesystemInterface* Default();

  static bool CreateFolder(const Pathname& path) {
    return Default()->CreateFolder(path);
  }
  static FileStream* OpenFile(const Pathname& path, const std::string& mode) {
    return Default()->OpenFile(path, mode);
  }
  static bool Delete(const Pathname& path) { return Default()->Delete(path); }
  static bool MoveFile(const Pathname& old_path, const Pathname& new_path) {
    return Default()->MoveFile(old_path, new_path);
  }
  static bool CopyFile(const Pathname& old_path, const Pathname& new_path) {
    return Default()->CopyFile(old_path, new_path);
  }
  static bool IsFolder(const Pathname& path) {
    return Default()->IsFolder(path);
  }
  static bool Exists(const Pathname& path) { return Default()->Exists(path); }
  static bool IsTemporaryPath(const Pathname& path) {
    return Default()->IsTemporaryPath(path);
  }
  static bool GetTemporaryFolder(Pathname& path, bool create,
                                 const std::string* append) {
    return Default()->GetTemporaryFolder(path, create, append);
  }
  static std::string TempFilename(const Pathname& folder,
                                  const std::string& prefix) {
    return Default()->TempFilename(folder, prefix);
  }
  static bool GetFileSize(const Pathname& path, size_t* size) {
    return Default()->GetFileSize(path, size);
  }

 private:
  static FilesystemInterface* default_filesystem_;
};

// Makes path name a file that does not exist yet: an empty folder becomes
// the temporary folder, an empty file name a new temporary file ("gt" and
// six characters); an existing name gets "-1", "-2", ... appended to its
// base name. With create_empty the file is created (empty). False when no
// free name was found.
bool MakeUniqueFile(Pathname& path, bool create_empty);

// Process-wide names for folders an application may want to make; empty
// until set.
extern std::string g_organization_name;
extern std::string g_application_name;
void SetOrganizationName(const std::string& organization);
void SetApplicationName(const std::string& application);

}  // namespace talk_base

#endif  // TALK_BASE_FILESYSTEM_H_
