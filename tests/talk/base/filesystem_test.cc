// Paths, the POSIX file system and unique file names, on private folders
// under /tmp (and /dev/shm for the move across devices).
#include "talk/base/filesystem.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "talk/base/directory_iterator.h"
#include "talk/base/pathname.h"
#include "talk/base/stream.h"
#include "tests/talk/base/folder_listing.h"
#include "tests/talk/base/net_peers.h"

namespace talk_base {
namespace {

using file_test::List;
using net_test::TempDir;

// stat follows links, so a link to a folder counts as a folder.
bool IsDir(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling link still exists here; the deletion tests rely on
// this.
bool PathExists(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

// A missing file yields an empty string.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each row gives the parts for one full name. Given "/x/y.tar.gz": the folder is "/x/", the
// basename "y.tar" and the extension ".gz" (from the last dot). The parent is "/" and the folder
// name "x/". A leading dot, as in ".profile", starts no extension, and backslash also counts as a
// delimiter.
TEST(PathnameTest, SplitsFullNames) {
  struct Case {
    const char* full;
    const char* folder;
    const char* basename;
    const char* extension;
    const char* parent;
    const char* folder_name;
  } cases[] = {
      {"a/b.c.txt", "a/", "b.c", ".txt", "", "a/"},
      {".profile", "", ".profile", "", "", ""},
      {"noext", "", "noext", "", "", ""},
      {"/a/b/", "/a/b/", "", "", "/a/", "b/"},
      {"/", "/", "", "", "", "/"},
      {"/x/y.tar.gz", "/x/", "y.tar", ".gz", "/", "x/"},
      {"dir\\sub\\f.d", "dir\\sub\\", "f", ".d", "dir\\", "sub\\"},
      {"/a/.hidden.txt", "/a/", ".hidden", ".txt", "/", "a/"},
      {"", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    Pathname path(c.full);
    EXPECT_EQ(c.folder, path.Folder());
    EXPECT_EQ(c.basename, path.Basename());
    EXPECT_EQ(c.extension, path.Extension());
    // For every row, Filename is the basename followed by the extension.
    EXPECT_EQ(std::string(c.basename) + c.extension, path.Filename());
    // Splitting loses nothing: the full name comes back unchanged.
    EXPECT_EQ(c.full, path.FullName());
    EXPECT_EQ(c.parent, path.ParentFolder());
    EXPECT_EQ(c.folder_name, path.FolderName());
  }
}

TEST(PathnameTest, SettersAndJoins) {
  Pathname path;
  path.SetFolder("a");
  EXPECT_EQ("a/", path.Folder());
  // The appended folder gets a trailing '/', but its inner backslash stays until Normalize
  // rewrites it.
  path.AppendFolder("b\\c");
  EXPECT_EQ("a/b\\c/", path.Folder());
  path.Normalize();
  EXPECT_EQ("a/b/c/", path.Folder());
  path.SetFolder("");
  EXPECT_EQ("", path.Folder());

  path.SetExtension("txt");
  EXPECT_EQ(".txt", path.Extension());
  path.SetExtension(".log");
  EXPECT_EQ(".log", path.Extension());
  path.SetExtension("");
  EXPECT_EQ("", path.Extension());

  // The folder's own delimiter byte is what the setters add.
  Pathname dos;
  // Once set, the backslash delimiter is the one added and the one Normalize converts to.
  dos.SetFolderDelimiter('\\');
  dos.SetFolder("C:/x");
  dos.Normalize();
  EXPECT_EQ("C:\\x\\", dos.Folder());

  // The other path's whole name lands in this folder; this file name goes.
  Pathname base("/srv/old.txt");
  base.AppendFullName(Pathname("sub/new.bin"));
  EXPECT_EQ("/srv/sub/", base.Folder());
  EXPECT_EQ("new.bin", base.Filename());

  // A space is escaped as %20. The drive "C:" becomes "C|", and backslashes become '/'.
  EXPECT_EQ("file:///tmp/a%20b/c.txt", Pathname("/tmp/a b/c.txt").FileUrl());
  EXPECT_EQ("file://C|/dir/f", Pathname("C:\\dir\\f").FileUrl());

  path.SetFullName("/a/b.c");
  path.Clear();
  EXPECT_TRUE(path.empty());
}

TEST(FilesystemTest, CreateFolderMakesMissingParents) {
  TempDir dir;
  std::string top = dir.File("x/y/z/");
  ASSERT_TRUE(Filesystem::CreateFolder(Pathname(top)));
  for (const char* sub : {"x", "x/y", "x/y/z"}) {
    struct stat st;
    ASSERT_EQ(0, stat(dir.File(sub).c_str(), &st)) << sub;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Masking with 0777 keeps only the permission bits for the check.
    EXPECT_EQ(0755u, st.st_mode & 0777) << sub;
  }
  // An existing folder is fine; without the final '/' it is not a folder
  // path; a file in the way fails.
  EXPECT_TRUE(Filesystem::CreateFolder(Pathname(top)));
  EXPECT_FALSE(Filesystem::CreateFolder(Pathname(dir.File("x/y"))));
  dir.Write("file", "f");
  EXPECT_FALSE(Filesystem::CreateFolder(Pathname(dir.File("file/"))));
  EXPECT_FALSE(Filesystem::CreateFolder(Pathname(dir.File("file/sub/"))));
  // An empty path is rejected.
  EXPECT_FALSE(Filesystem::CreateFolder(Pathname("")));

  // A relative path starts in the working folder.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  // The folder is restored before any assertion on the result, because a failing ASSERT would
  // return early and leave the process in the temporary folder.
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  bool created = Filesystem::CreateFolder(Pathname("rel/inner/"));
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_TRUE(created);
  EXPECT_TRUE(IsDir(dir.File("rel/inner")));
}

// A tree with links that lead out of it: deleting the tree removes the
// links, never what they point to.
TEST(FilesystemTest, DeleteTreeLeavesLinkTargetsAlone) {
  // The tree is removed both with and without a trailing delimiter.
  for (const char* suffix : {"", "/"}) {
    SCOPED_TRACE(std::string("tree") + suffix);
    TempDir dir;
    dir.Write("outside.txt", "keep me");
    ASSERT_EQ(0, mkdir(dir.File("outside_dir").c_str(), 0755));
    dir.Write("outside_dir/precious", "keep me too");

    ASSERT_EQ(0, mkdir(dir.File("tree").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.File("tree/sub").c_str(), 0755));
    dir.Write("tree/a.txt", "a");
    dir.Write("tree/sub/b.txt", "b");
    // The links point to a file outside the tree, to a folder outside it, and to nothing.
    ASSERT_EQ(0, symlink(dir.File("outside.txt").c_str(),
                         dir.File("tree/file_link").c_str()));
    ASSERT_EQ(0, symlink(dir.File("outside_dir").c_str(),
                         dir.File("tree/sub/dir_link").c_str()));
    ASSERT_EQ(0, symlink(dir.File("nowhere").c_str(),
                         dir.File("tree/dangling").c_str()));

    EXPECT_TRUE(Filesystem::Delete(Pathname(dir.File("tree") + suffix)));
    // PathExists uses lstat, so this also shows that the links themselves are gone.
    EXPECT_FALSE(PathExists(dir.File("tree")));
    EXPECT_EQ("keep me", ReadFile(dir.File("outside.txt")));
    EXPECT_EQ("keep me too", ReadFile(dir.File("outside_dir/precious")));
  }

  // A link named as the folder to delete goes itself, trailing delimiter
  // or not.
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.File("target").c_str(), 0755));
  dir.Write("target/f", "stays");
  ASSERT_EQ(0, symlink(dir.File("target").c_str(), dir.File("link").c_str()));
  EXPECT_TRUE(Filesystem::Delete(Pathname(dir.File("link/"))));
  EXPECT_FALSE(PathExists(dir.File("link")));
  EXPECT_EQ("stays", ReadFile(dir.File("target/f")));

  // A plain file, and something missing.
  EXPECT_TRUE(Filesystem::Delete(Pathname(dir.File("target/f"))));
  EXPECT_FALSE(PathExists(dir.File("target/f")));
  // Deleting a missing path reports failure.
  EXPECT_FALSE(Filesystem::Delete(Pathname(dir.File("missing"))));
}

TEST(FilesystemTest, CopyAndMove) {
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.File("src").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir.File("src/sub").c_str(), 0755));
  std::string big(1000, 'q');  // several 256-byte rounds
  dir.Write("src/big", big);
  dir.Write("src/sub/small", "s");

  // Given a folder, CopyFile copies the whole tree, subfolders included.
  ASSERT_TRUE(Filesystem::CopyFile(Pathname(dir.File("src")),
                                   Pathname(dir.File("copy"))));
  EXPECT_EQ(big, ReadFile(dir.File("copy/big")));
  EXPECT_EQ("s", ReadFile(dir.File("copy/sub/small")));
  // The source is left as it was.
  EXPECT_EQ(big, ReadFile(dir.File("src/big")));

  ASSERT_TRUE(Filesystem::MoveFile(Pathname(dir.File("copy")),
                                   Pathname(dir.File("moved"))));
  EXPECT_FALSE(PathExists(dir.File("copy")));
  EXPECT_EQ("s", ReadFile(dir.File("moved/sub/small")));

  // A source that fails part-way is no copy.
  EXPECT_FALSE(Filesystem::CopyFile(Pathname("/proc/self/mem"),
                                    Pathname(dir.File("mem"))));
  EXPECT_FALSE(Filesystem::CopyFile(Pathname(dir.File("missing")),
                                    Pathname(dir.File("x"))));
  // A destination whose folder does not exist makes the copy fail.
  EXPECT_FALSE(Filesystem::CopyFile(Pathname(dir.File("src/big")),
                                    Pathname(dir.File("no/such/dir/x"))));
  size_t size = 0;
  ASSERT_TRUE(Filesystem::GetFileSize(Pathname(dir.File("src/big")), &size));
  EXPECT_EQ(1000u, size);
  // For a missing file the call fails.
  EXPECT_FALSE(Filesystem::GetFileSize(Pathname(dir.File("missing")), &size));
}

// The test only makes sense when /tmp and /dev/shm are on different devices; otherwise it is
// skipped.
TEST(FilesystemTest, MoveAcrossDevicesCopiesThenDeletes) {
  TempDir dir;
  struct stat a, b;
  if (stat(dir.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 ||
      a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another device than /tmp";
  // mkdtemp replaces the XXXXXX with a fresh name and creates the folder.
  char tmpl[] = "/dev/shm/vexa-fs-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string other = tmpl;

  ASSERT_EQ(0, mkdir(dir.File("tree").c_str(), 0755));
  dir.Write("tree/f", "content");
  EXPECT_TRUE(Filesystem::MoveFile(Pathname(dir.File("tree")),
                                   Pathname(other + "/tree")));
  EXPECT_EQ("content", ReadFile(other + "/tree/f"));
  EXPECT_FALSE(PathExists(dir.File("tree")));

  // A copy that fails keeps the source.
  ASSERT_EQ(0, mkdir(dir.File("bad").c_str(), 0755));
  dir.Write("bad/f", "still here");
  // The test expects this dangling link to make the copy fail, so the move must leave the source
  // in place.
  ASSERT_EQ(0, symlink(dir.File("nowhere").c_str(),
                       dir.File("bad/dangling").c_str()));
  EXPECT_FALSE(Filesystem::MoveFile(Pathname(dir.File("bad")),
                                    Pathname(other + "/bad")));
  EXPECT_EQ("still here", ReadFile(dir.File("bad/f")));

  // The folder under /dev/shm is outside TempDir, so it is removed here by hand.
  TempDir::Run("rm -rf '" + other + "'");
}

TEST(FilesystemTest, TemporaryFolderAndNames) {
  struct Case {
    const char* path;
    bool temporary;
  } cases[] = {
      {"/tmp", false}, {"/tmp/", true}, {"/tmp/a/b", true}, {"/tmpx/a", false},
      {"tmp/a", false},
  };
  // Only paths strictly under "/tmp/" count. "/tmp" itself, "/tmpx" and relative paths do not.
  for (const Case& c : cases)
    EXPECT_EQ(c.temporary, Filesystem::IsTemporaryPath(Pathname(c.path)))
        << c.path;

  Pathname temp;
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(temp, true, nullptr));
  // Without a name and without the variable set, the result is "/tmp", with no trailing delimiter.
  EXPECT_EQ("/tmp", temp.FullName());

  // With a name: a folder path inside, created on request.
  TempDir dir;
  // VEXA_TEMP_FOLDER sets the base. A name gives a folder path inside it with a trailing '/', and
  // true creates the folder.
  setenv("VEXA_TEMP_FOLDER", dir.path().c_str(), 1);
  std::string name = "named";
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(temp, true, &name));
  EXPECT_EQ(dir.path() + "/named/", temp.FullName());
  EXPECT_TRUE(IsDir(dir.File("named")));
  // The variable is cleared so later tests see the default folder again.
  unsetenv("VEXA_TEMP_FOLDER");

  Pathname folder;
  folder.SetFolder(dir.path());
  std::string made = Filesystem::TempFilename(folder, "gt");
  // SetFolder ends the folder with '/' and TempFilename adds another, hence "//gt". Six generated
  // characters follow, and at least one must differ from 'X'.
  std::string prefix = dir.path() + "//gt";
  ASSERT_EQ(prefix.size() + 6, made.size());
  EXPECT_EQ(0u, made.find(prefix));
  EXPECT_NE(std::string::npos, made.find_first_not_of('X', prefix.size()));
  EXPECT_TRUE(PathExists(made));
}

TEST(FilesystemTest, MakeUniqueFile) {
  TempDir dir;
  dir.Write("x.txt", "");
  dir.Write("x-1.txt", "");

  Pathname path(dir.File("x.txt"));
  // x.txt and x-1.txt exist, so the first free name is x-2.txt, and true creates it.
  ASSERT_TRUE(MakeUniqueFile(path, true));
  EXPECT_EQ(dir.File("x-2.txt"), path.FullName());
  EXPECT_TRUE(PathExists(path.FullName()));

  Pathname free_name(dir.File("y.txt"));
  // A free name is kept as is, and false creates nothing.
  ASSERT_TRUE(MakeUniqueFile(free_name, false));
  EXPECT_EQ(dir.File("y.txt"), free_name.FullName());
  EXPECT_FALSE(PathExists(free_name.FullName()));

  // Out of versions.
  setenv("VEXA_UNIQUE_FILE_MAX_VERSION", "2", 1);
  Pathname full(dir.File("x.txt"));
  EXPECT_FALSE(MakeUniqueFile(full, true));
  unsetenv("VEXA_UNIQUE_FILE_MAX_VERSION");

  // No folder and no name: a new file in the temporary folder, kept only
  // on request.
  setenv("VEXA_TEMP_FOLDER", dir.path().c_str(), 1);
  // An empty path becomes a new "gt" name in the temporary folder, and it exists on disk only when
  // create is true.
  for (bool create : {true, false}) {
    Pathname temp;
    ASSERT_TRUE(MakeUniqueFile(temp, create));
    EXPECT_EQ(0u, temp.FullName().find(dir.path() + "//gt"));
    EXPECT_EQ(create, PathExists(temp.FullName()));
  }
  // A temporary file that cannot be made is no success.
  Pathname missing;
  missing.SetFolder(dir.File("no/such"));
  // A folder that does not exist leaves no file to make, so the call fails.
  EXPECT_FALSE(MakeUniqueFile(missing, true));
  unsetenv("VEXA_TEMP_FOLDER");
}

TEST(DirectoryIteratorTest, ListsEntriesWithTheirStatus) {
  TempDir dir;
  dir.Write("five", "12345");
  ASSERT_EQ(0, mkdir(dir.File("sub").c_str(), 0755));
  ASSERT_EQ(0, symlink(dir.File("nowhere").c_str(),
                       dir.File("dangling").c_str()));

  std::set<std::string> seen;
  DirectoryIterator it;
  // Iterate loads the first entry itself, so the loop reads before calling Next.
  ASSERT_TRUE(it.Iterate(Pathname(dir.path() + "/")));
  do {
    seen.insert(it.Name());
    if (it.Name() == "five") {
      EXPECT_FALSE(it.IsDirectory());
      EXPECT_EQ(5u, it.FileSize());
      EXPECT_GT(it.ModifyTime(), 0);
    } else if (it.Name() == "sub") {
      EXPECT_TRUE(it.IsDirectory());
    }
  } while (it.Next());
  // The listing includes "." and "..", and also the dangling link.
  EXPECT_EQ((std::set<std::string>{".", "..", "five", "sub", "dangling"}),
            seen);
  EXPECT_FALSE(it.Iterate(Pathname(dir.File("missing/"))));
  // The three entries here are five, sub and dangling, so the count shows that List leaves out "."
  // and "..".
  EXPECT_EQ(3u, List(dir.path()).size());
}

}  // namespace
}  // namespace talk_base
