#include "talk/base/directory_iterator.h"

#include <cstring>

#include "talk/base/pathname.h"

namespace talk_base {

DirectoryIterator::DirectoryIterator() : dir_(nullptr), dirent_(nullptr) {
  memset(&stat_, 0, sizeof(stat_));
}

DirectoryIterator::~DirectoryIterator() {
  if (dir_)
    closedir(dir_);
}

bool DirectoryIterator::Iterate(const Pathname& path) {
  directory_ = path.FullName();
  if (dir_)
    closedir(dir_);
  dirent_ = nullptr;
  dir_ = opendir(directory_.c_str());
  if (!dir_)
    return false;
  return ReadEntry();
}

bool DirectoryIterator::Next() { return dir_ && ReadEntry(); }

bool DirectoryIterator::ReadEntry() {
  dirent_ = readdir(dir_);
  if (!dirent_)
    return false;
  std::string name = directory_ + dirent_->d_name;
  // A dangling link has no target to describe; describing the link itself
  // keeps the walk going past it instead of ending it there.
  return stat(name.c_str(), &stat_) == 0 || lstat(name.c_str(), &stat_) == 0;
}

std::string DirectoryIterator::Name() const {
  return dirent_ ? std::string(dirent_->d_name) : std::string();
}

bool DirectoryIterator::IsDirectory() const { return S_ISDIR(stat_.st_mode); }

size_t DirectoryIterator::FileSize() const {
  return static_cast<size_t>(stat_.st_size);
}

time_t DirectoryIterator::ModifyTime() const { return stat_.st_mtime; }

}  // namespace talk_base
