/*
 * Keeps a path as three strings, folder, base name and extension, which every setter recomputes.
 * SetFullName splits at the last delimiter of either kind and passes the rest to SetFilename,
 * which splits at the last dot. FullName and FileUrl join the three parts, so the folder's
 * trailing delimiter, kept by EnsureDelimiter, is what separates folder from file name.
 * ParentFolder and FolderName share InnerDelimiter, which skips that trailing delimiter.
 */
#include "talk/base/pathname.h"

#include <cctype>
#include <cstdio>

namespace talk_base {

namespace {

// The position of the last delimiter strictly before the folder's final
// byte, or npos.
size_t InnerDelimiter(const std::string& folder) {
  // Fewer than two bytes, such as "/", leaves nothing before the final byte to search.
  if (folder.size() < 2)
    return std::string::npos;
  // The scan starts one byte before the last, skipping the trailing delimiter: for "a/b/" it stops
  // at index 1, so the parent is "a/" and the folder name "b/".
  for (size_t i = folder.size() - 1; i-- > 0;) {
    if (Pathname::IsFolderDelimiter(folder[i]))
      return i;
  }
  return std::string::npos;
}

bool IsUrlUnreserved(unsigned char ch) {
  return isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~';
}

}  // namespace

Pathname::Pathname() : folder_delimiter_('/') {}

Pathname::Pathname(const std::string& pathname) : folder_delimiter_('/') {
  SetFullName(pathname);
}

bool Pathname::IsFolderDelimiter(char ch) { return ch == '/' || ch == '\\'; }

void Pathname::Normalize() {
  for (char& ch : folder_) {
    if (IsFolderDelimiter(ch))
      ch = folder_delimiter_;
  }
}

void Pathname::Clear() {
  folder_.clear();
  basename_.clear();
  extension_.clear();
}

bool Pathname::empty() const {
  return folder_.empty() && basename_.empty() && extension_.empty();
}

std::string Pathname::FullName() const {
  return folder_ + basename_ + extension_;
}

void Pathname::SetFullName(const std::string& pathname) {
  // Either delimiter counts: "C:\dir\f.txt" gives the folder "C:\dir\" and passes "f.txt" to
  // SetFilename.
  size_t pos = pathname.find_last_of("/\\");
  if (pos == std::string::npos) {
    folder_.clear();
    SetFilename(pathname);
  } else {
    SetFolder(pathname.substr(0, pos + 1));
    SetFilename(pathname.substr(pos + 1));
  }
}

void Pathname::AppendFullName(const Pathname& pathname) {
  // The other path is parsed afresh, so its file name replaces this one: "a/x.txt" with "b/y.c"
  // gives "a/b/y.c".
  SetFullName(folder_ + pathname.FullName());
}

std::string Pathname::ParentFolder() const {
  size_t pos = InnerDelimiter(folder_);
  // A folder with one level, such as "a/" or "/", has no parent and yields an empty string.
  return pos == std::string::npos ? std::string() : folder_.substr(0, pos + 1);
}

std::string Pathname::FolderName() const {
  size_t pos = InnerDelimiter(folder_);
  return pos == std::string::npos ? folder_ : folder_.substr(pos + 1);
}

void Pathname::EnsureDelimiter() {
  if (!folder_.empty() && !IsFolderDelimiter(folder_.back()))
    folder_.push_back(folder_delimiter_);
}

void Pathname::SetFolder(const std::string& folder) {
  folder_ = folder;
  EnsureDelimiter();
}

void Pathname::AppendFolder(const std::string& folder) {
  folder_ += folder;
  EnsureDelimiter();
}

void Pathname::SetExtension(const std::string& extension) {
  extension_ = extension;
  if (!extension_.empty() && extension_[0] != '.')
    extension_.insert(extension_.begin(), '.');
}

void Pathname::SetFilename(const std::string& filename) {
  size_t pos = filename.rfind('.');
  // Only the last dot splits: "archive.tar.gz" gives the base name "archive.tar" and the extension
  // ".gz".
  if (pos == std::string::npos || pos == 0) {
    basename_ = filename;
    extension_.clear();
  } else {
    basename_ = filename.substr(0, pos);
    extension_ = filename.substr(pos);
  }
}

std::string Pathname::FileUrl() const {
  std::string path = folder_;
  for (char& ch : path) {
    if (IsFolderDelimiter(ch))
      ch = '/';
  }
  // The colon is rewritten only as the folder's second byte, so a drive letter must start the
  // folder.
  if (path.size() > 1 && path[1] == ':')
    path[1] = '|';
  path += basename_ + extension_;

  std::string url = "file://";
  for (char ch : path) {
    unsigned char byte = static_cast<unsigned char>(ch);
    if (IsUrlUnreserved(byte) || ch == '/' || ch == '|') {
      url.push_back(ch);
    } else {
      char escaped[4];
      // Bytes above 0x7F and spaces are escaped too; a space gives "%20". The four-byte buffer
      // holds "%XX" and its terminator.
      snprintf(escaped, sizeof(escaped), "%%%02X", byte);
      url += escaped;
    }
  }
  return url;
}

}  // namespace talk_base
