// A path value split into folder, base name and extension.
//
// The folder is empty or ends with a delimiter; the extension is empty or
// starts with '.'. Both '/' and '\' count as delimiters on input; the
// delimiter byte (initially '/') is what the setters add and Normalize
// writes. No operation touches the file system.
#ifndef TALK_BASE_PATHNAME_H_
#define TALK_BASE_PATHNAME_H_

#include <string>

namespace talk_base {

class Pathname {
 public:
  Pathname();
  Pathname(const std::string& pathname);  // NOLINT: paths convert freely

  static bool IsFolderDelimiter(char ch);

  char folder_delimiter() const { return folder_delimiter_; }
  void SetFolderDelimiter(char delimiter) { folder_delimiter_ = delimiter; }
  // Rewrites every delimiter of the folder as the delimiter byte.
  void Normalize();

  void clear() { Clear(); }
  void Clear();
  bool empty() const;

  std::string FullName() const;  // folder + base name + extension
  void SetFullName(const std::string& pathname);
  // This folder followed by the other path's full name; this base name and
  // extension are dropped.
  void AppendFullName(const Pathname& pathname);

  std::string Folder() const { return folder_; }
  // The folder one level up, or empty at the top.
  std::string ParentFolder() const;
  // The last component of the folder, with its trailing delimiter.
  std::string FolderName() const;
  // A delimiter is added when the result is not empty and lacks one.
  void SetFolder(const std::string& folder);
  void AppendFolder(const std::string& folder);

  std::string Basename() const { return basename_; }
  void SetBasename(const std::string& basename) { basename_ = basename; }

  std::string Extension() const { return extension_; }
  // "txt" is stored as ".txt".
  void SetExtension(const std::string& extension);

  std::string Filename() const { return basename_ + extension_; }
  // Splits at the last '.'; a name that only starts with one (".profile")
  // has no extension.
  void SetFilename(const std::string& filename);

  // "file://" and the path with '/' delimiters, "C:" written "C|", and
  // every byte outside the unreserved URL set percent-encoded.
  std::string FileUrl() const;

 private:
  void EnsureDelimiter();

  std::string folder_;
  std::string basename_;
  std::string extension_;
  char folder_delimiter_;
};

}  // namespace talk_base

#endif  // TALK_BASE_PATHNAME_H_
