// Walks the entries of one folder, "." and ".." included, in the order the
// system lists them.
//
//   DirectoryIterator it;
//   if (it.Iterate(folder)) do { ... it.Name() ... } while (it.Next());
//
// Belongs to one thread.
#ifndef TALK_BASE_DIRECTORY_ITERATOR_H_
#define TALK_BASE_DIRECTORY_ITERATOR_H_

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

namespace talk_base {

class Pathname;

class DirectoryIterator {
 public:
  DirectoryIterator();
  ~DirectoryIterator();
  DirectoryIterator(const DirectoryIterator&) = delete;
  DirectoryIterator& operator=(const DirectoryIterator&) = delete;

  // Starts at the first entry of the folder (whose full name must end with
  // a delimiter); false when it cannot be opened or is empty.
  bool Iterate(const Pathname& path);
  // False at the end.
  bool Next();

  // Only valid while Iterate or Next last returned true.
  std::string Name() const;
  // A symbolic link counts as what it points to; a dangling one as a link.
  bool IsDirectory() const;
  size_t FileSize() const;
  time_t ModifyTime() const;

 private:
  bool ReadEntry();

  std::string directory_;
  DIR* dir_;
  struct dirent* dirent_;
  struct stat stat_;
};

}  // namespace talk_base

#endif  // TALK_BASE_DIRECTORY_ITERATOR_H_
