/*
 * Implements the file operations with POSIX calls. Recursive steps for nested folders in
 * CreateFolder, Delete and CopyFile go back through the Filesystem front end rather than calling
 * this class directly. Folder paths end in a delimiter: CreateFolder requires one, AsFolder adds
 * one, and WithoutTrailingDelimiter strips it for lstat, unlink of a link, and rmdir.
 */
#include "talk/base/unix_filesystem.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/settings.h"
#include "talk/base/directory_iterator.h"
#include "talk/base/logging.h"
#include "talk/base/stream.h"

namespace talk_base {

namespace {

// The name without trailing delimiters ("/" stays "/").
std::string WithoutTrailingDelimiter(const std::string& name) {
  std::string bare = name;
  while (bare.size() > 1 && Pathname::IsFolderDelimiter(bare.back()))
    bare.pop_back();
  return bare;
}

// The folder named by the path, as a folder path (delimiter ensured).
Pathname AsFolder(const Pathname& path) {
  Pathname folder;
  folder.SetFolder(path.FullName());
  return folder;
}

// Calls visit(name) for every entry of the folder but "." and ".."; stops
// at the first false.
template <class Visit>
bool ForEachEntry(const Pathname& folder, Visit visit) {
  DirectoryIterator it;
  // A folder that cannot be listed counts as having no entries, so the caller carries on: Delete
  // goes to rmdir, and CopyFile reports success.
  if (!it.Iterate(folder))
    return true;
  do {
    std::string name = it.Name();
    // In a do-while, continue jumps to the condition, so it.Next() still advances past "." and
    // "..".
    if (name == "." || name == "..")
      continue;
    if (!visit(name))
      return false;
  } while (it.Next());
  return true;
}

}  // namespace

bool UnixFilesystem::CreateFolder(const Pathname& path) {
  std::string name = path.FullName();
  LOG(LS_INFO) << "Creating folder: " << name;
  // Only folder paths are accepted: "a/b/" makes a and then a/b, while "a/b" is refused.
  if (name.empty() || name.back() != '/')
    return false;
  struct stat st;
  // An existing folder under the name is success; an existing file under the name is failure.
  if (stat(name.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode);
  if (errno != ENOENT)
    return false;
  // pos is the delimiter before the trailing one. For "/x/y/" it is 2, so the parent "/x/" is made
  // first. For "/x/" it is 0, and the parent "/" passes through the stat check.
  size_t pos = (name.size() > 1) ? name.rfind('/', name.size() - 2)
                                 : std::string::npos;
  // The first component of a relative path has the working folder, which
  // exists, as its parent.
  if (pos != std::string::npos &&
      !Filesystem::CreateFolder(Pathname(name.substr(0, pos + 1))))
    return false;
  return mkdir(name.substr(0, name.size() - 1).c_str(), 0755) == 0;
}

FileStream* UnixFilesystem::OpenFile(const Pathname& path,
                                     const std::string& mode) {
  FileStream* stream = new FileStream();
  if (!stream->Open(path.FullName(), mode.c_str())) {
    delete stream;
    return nullptr;
  }
  return stream;
}

bool UnixFilesystem::Delete(const Pathname& path) {
  std::string name = path.FullName();
  LOG(LS_INFO) << "Deleting " << name;
  std::string bare = WithoutTrailingDelimiter(name);
  // A link may lead out of the tree being deleted: the link goes, its
  // target is left alone.
  struct stat st;
  if (lstat(bare.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return unlink(bare.c_str()) == 0;
  // Neither a link nor a folder: a file, or a path that stat cannot reach, where unlink then fails
  // and false is returned.
  if (!Filesystem::IsFolder(path))
    return unlink(name.c_str()) == 0;

  Pathname folder = AsFolder(path);
  // Children are removed first, because rmdir removes only an empty folder. The first child that
  // fails stops the delete and leaves the folder in place.
  if (!ForEachEntry(folder, [&folder](const std::string& entry) {
        return Filesystem::Delete(Pathname(folder.Folder() + entry));
      }))
    return false;
  return rmdir(bare.c_str()) == 0;
}

bool UnixFilesystem::MoveFile(const Pathname& old_path,
                              const Pathname& new_path) {
  LOG(LS_INFO) << "Moving " << old_path.FullName() << " to "
               << new_path.FullName();
  if (rename(old_path.FullName().c_str(), new_path.FullName().c_str()) == 0)
    return true;
  // Only a cross-device rename falls back to copying; any other rename error is final.
  if (errno != EXDEV)
    return false;
  // The source is deleted only after CopyFile has reported a complete copy.
  return Filesystem::CopyFile(old_path, new_path) &&
         Filesystem::Delete(old_path);
}

bool UnixFilesystem::CopyFile(const Pathname& old_path,
                              const Pathname& new_path) {
  LOG(LS_INFO) << "Copying " << old_path.FullName() << " to "
               << new_path.FullName();
  if (Filesystem::IsFolder(old_path)) {
    Pathname old_folder = AsFolder(old_path);
    Pathname new_folder = AsFolder(new_path);
    // The target folder is made first (it may already exist), then each entry is copied into it
    // recursively, stopping at the first failure.
    if (!Filesystem::CreateFolder(new_folder))
      return false;
    return ForEachEntry(old_folder, [&](const std::string& entry) {
      return Filesystem::CopyFile(Pathname(old_folder.Folder() + entry),
                                  Pathname(new_folder.Folder() + entry));
    });
  }

  std::unique_ptr<FileStream> source(Filesystem::OpenFile(old_path, "rb"));
  if (!source)
    return false;
  std::unique_ptr<FileStream> dest(Filesystem::OpenFile(new_path, "wb"));
  if (!dest)
    return false;
  char buffer[256];
  for (;;) {
    size_t read = 0;
    StreamResult result = source->Read(buffer, sizeof(buffer), &read, nullptr);
    if (result == SR_EOS)
      return true;
    // A read error leaves the copy short; a move must not then delete the
    // source.
    if (result != SR_SUCCESS)
      return false;
    if (dest->WriteAll(buffer, read, nullptr, nullptr) != SR_SUCCESS)
      return false;
  }
}

bool UnixFilesystem::IsFolder(const Pathname& path) {
  struct stat st;
  return stat(path.FullName().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool UnixFilesystem::Exists(const Pathname& path) {
  struct stat st;
  return stat(path.FullName().c_str(), &st) == 0;
}

bool UnixFilesystem::IsTemporaryPath(const Pathname& path) {
  std::string prefix = vexa::settings::temp_folder() + "/";
  // With temporary folder T, "T/a" matches, while "T" itself and "Tx/a" do not.
  return path.FullName().compare(0, prefix.size(), prefix) == 0;
}

bool UnixFilesystem::GetTemporaryFolder(Pathname& path, bool create,
                                        const std::string* append) {
  std::string temp = vexa::settings::temp_folder();
  path.SetFullName(temp);
  // Without append, the path is the temporary folder itself, set as a full name, and create is
  // ignored.
  if (!append)
    return true;
  // A named folder inside the temporary one, as a folder path that
  // CreateFolder accepts.
  path.Clear();
  path.SetFolder(temp);
  path.AppendFolder(*append);
  return create ? Filesystem::CreateFolder(path) : true;
}

std::string UnixFilesystem::TempFilename(const Pathname& folder,
                                         const std::string& prefix) {
  std::string dir = folder.FullName();
  // Room for the folder, "/", the prefix, six X's and the terminator: 8 = 1 + 6 + 1.
  std::vector<char> buffer(prefix.size() + dir.size() + 8);
  snprintf(buffer.data(), buffer.size(), "%s/%sXXXXXX", dir.c_str(),
           prefix.c_str());
  // The file is closed at once but stays on disk; only its name is returned.
  int fd = mkstemp(buffer.data());
  if (fd >= 0)
    close(fd);
  return std::string(buffer.data());
}

bool UnixFilesystem::GetFileSize(const Pathname& path, size_t* size) {
  struct stat st;
  if (stat(path.FullName().c_str(), &st) != 0)
    return false;
  *size = static_cast<size_t>(st.st_size);
  return true;
}

}  // namespace talk_base
