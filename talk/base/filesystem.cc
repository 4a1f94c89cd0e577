/*
 * Creates the default file system on first use and finds free file names. MakeUniqueFile first
 * fills an empty folder with the temporary folder. It then either lets the file system pick a
 * temporary name or tries numbered variants of the given base name.
 */
#include "talk/base/filesystem.h"

#include <cstdio>

#include "platform/settings.h"
#include "talk/base/logging.h"
#include "talk/base/stream.h"
#include "talk/base/unix_filesystem.h"

namespace talk_base {

FilesystemInterface* Filesystem::default_filesystem_ = nullptr;

std::string g_organization_name;
std::string g_application_name;

FilesystemInterface* Filesystem::Default() {
  if (!default_filesystem_)
    default_filesystem_ = new UnixFilesystem();
  return default_filesystem_;
}

void SetOrganizationName(const std::string& organization) {
  g_organization_name = organization;
}

void SetApplicationName(const std::string& application) {
  g_application_name = application;
}

bool MakeUniqueFile(Pathname& path, bool create_empty) {
  LOG(LS_INFO) << "Path " << path.FullName() << std::endl;
  if (path.Folder().empty()) {
    Pathname temp;
    if (!Filesystem::GetTemporaryFolder(temp, true, nullptr)) {
      printf("Get temp failed\n");
      return false;
    }
    path.SetFolder(temp.FullName());
  }

  // With no file name, TempFilename creates the file, so it is deleted again unless create_empty
  // asks for it.
  if (path.Filename().empty()) {
    Pathname folder;
    folder.SetFolder(path.Folder());
    path.SetFullName(Filesystem::TempFilename(folder, "gt"));
    // A failed mkstemp leaves its template as the name; no file by it.
    if (!Filesystem::Exists(path))
      return false;
    if (!create_empty)
      Filesystem::Delete(path);
    return true;
  }

  std::string basename = path.Basename();
  // A negative limit tries no name and returns false; with a limit of 2 and base "log", the names
  // "log", "log-1" and "log-2" are tried in turn.
  long long last = vexa::settings::unique_file_max_version();
  for (long long version = 0; version <= last; ++version) {
    if (version > 0) {
      char name[256];
      // A base name too long for the 256-byte buffer is cut short.
      snprintf(name, sizeof(name), "%s-%u", basename.c_str(),
               static_cast<unsigned>(version));
      path.SetBasename(name);
    }
    if (!Filesystem::Exists(path)) {
      if (create_empty)
        delete Filesystem::OpenFile(path, "w");
      return true;
    }
  }
  return false;
}

}  // namespace talk_base
