// The disk cache over private folders: the lock protocol, size accounting,
// eviction, a restart over the same folder and identifiers that try to
// leave the folder.
#include "talk/base/unix_disk_cache.h"

#include <sys/stat.h>
#include <utime.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "talk/base/directory_iterator.h"
#include "talk/base/pathname.h"
#include "talk/base/stream.h"
#include "tests/talk/base/folder_listing.h"
#include "tests/talk/base/net_peers.h"

namespace talk_base {
namespace {

using file_test::List;
using net_test::LogCapture;
using net_test::TempDir;

// Writes the streams of a resource between a lock and an unlock.
bool Store(DiskCache& cache, const std::string& id,
           const std::vector<std::string>& streams) {
  if (!cache.LockResource(id))
    return false;
  for (size_t i = 0; i < streams.size(); ++i) {
    std::unique_ptr<StreamInterface> s(cache.WriteResource(id, i));
    if (!s || s->WriteAll(streams[i].data(), streams[i].size(), nullptr,
                          nullptr) != SR_SUCCESS)
      return false;
  }
  return cache.UnlockResource(id);
}

std::string ReadAllOf(StreamInterface* s) {
  std::string out;
  char buf[64];
  size_t n;
  while (s->Read(buf, sizeof(buf), &n, nullptr) == SR_SUCCESS)
    out.append(buf, n);
  return out;
}

// The stream's contents, or "<none>" when it cannot be read.
std::string Load(DiskCache& cache, const std::string& id, size_t index) {
  std::unique_ptr<StreamInterface> s(cache.ReadResource(id, index));
  return s ? ReadAllOf(s.get()) : "<none>";
}

// Locks nothing: writes 20 bytes to stream 0 of a locked resource and
// returns the stream for the caller to destroy.
StreamInterface* Write20(DiskCache& cache, const std::string& id) {
  StreamInterface* s = cache.WriteResource(id, 0);
  if (s)
    s->WriteAll("01234567890123456789", 20, nullptr, nullptr);
  return s;
}

void SetAge(DiskCache& cache, const std::string& id, size_t streams,
            time_t seconds_ago) {
  utimbuf times;
  times.actime = times.modtime = time(nullptr) - seconds_ago;
  for (size_t i = 0; i < streams; ++i)
    ASSERT_EQ(0, utime(cache.ResourceFilename(id, i).c_str(), &times));
}

TEST(DiskCacheTest, WriteReadAndRestart) {
  TempDir dir;
  // Missing, and named without its trailing delimiter.
  std::string folder = dir.File("cache/inner");
  {
    UnixDiskCache cache;
    ASSERT_TRUE(cache.Initialize(folder, 1000));
    EXPECT_FALSE(cache.Initialize(folder, 1000));
    EXPECT_EQ(folder + "/", cache.folder());

    ASSERT_TRUE(Store(cache, "GET_http://h/a", {"head", "body!"}));
    ASSERT_TRUE(Store(cache, "GET_http://h/b", {"only"}));
    EXPECT_EQ(13u, cache.total_size());
    EXPECT_EQ("head", Load(cache, "GET_http://h/a", 0));
    EXPECT_EQ("body!", Load(cache, "GET_http://h/a", 1));
    EXPECT_EQ("<none>", Load(cache, "GET_http://h/a", 2));
    EXPECT_TRUE(cache.HasResourceStream("GET_http://h/a", 1));
    EXPECT_FALSE(cache.HasResourceStream("GET_http://h/a", 2));
    EXPECT_FALSE(cache.HasResource("GET_http://h/c"));
    EXPECT_EQ("<none>", Load(cache, "GET_http://h/c", 0));
  }

  UnixDiskCache again;
  ASSERT_TRUE(again.Initialize(folder + "/", 1000));
  EXPECT_EQ(13u, again.total_size());
  EXPECT_TRUE(again.HasResource("GET_http://h/a"));
  EXPECT_EQ("head", Load(again, "GET_http://h/a", 0));
  EXPECT_EQ("body!", Load(again, "GET_http://h/a", 1));
  EXPECT_EQ("only", Load(again, "GET_http://h/b", 0));

  // Deleting removes the files and the size.
  EXPECT_TRUE(again.DeleteResource("GET_http://h/a"));
  EXPECT_TRUE(again.DeleteResource("GET_http://h/a"));
  EXPECT_EQ(4u, again.total_size());
  EXPECT_EQ(1u, List(folder).size());
}

TEST(DiskCacheTest, LockProtocol) {
  TempDir dir;
  UnixDiskCache cache;
  ASSERT_TRUE(cache.Initialize(dir.path(), 1000));

  // Writing needs the lock; reading needs it released.
  EXPECT_EQ(nullptr, cache.WriteResource("r", 0));
  ASSERT_TRUE(cache.LockResource("r"));
  EXPECT_FALSE(cache.LockResource("r"));
  EXPECT_EQ(nullptr, cache.ReadResource("r", 0));

  // Unlocked with a write stream open: unreadable until it is destroyed.
  std::unique_ptr<StreamInterface> writer(cache.WriteResource("r", 0));
  ASSERT_TRUE(writer);
  writer->WriteAll("12345", 5, nullptr, nullptr);
  ASSERT_TRUE(cache.UnlockResource("r"));
  EXPECT_FALSE(cache.UnlockResource("r"));
  EXPECT_EQ("<none>", Load(cache, "r", 0));
  EXPECT_FALSE(cache.DeleteResource("r"));
  writer.reset();
  EXPECT_EQ("12345", Load(cache, "r", 0));
  EXPECT_EQ(5u, cache.total_size());

  // An open reader keeps writers and deleters out.
  std::unique_ptr<StreamInterface> reader(cache.ReadResource("r", 0));
  ASSERT_TRUE(reader);
  EXPECT_FALSE(cache.LockResource("r"));
  EXPECT_FALSE(cache.DeleteResource("r"));
  reader.reset();

  // Locked again while a write stream is still open after an unlock; the
  // rewrite counts the new size once.
  ASSERT_TRUE(cache.LockResource("r"));
  writer.reset(cache.WriteResource("r", 0));
  writer->WriteAll("12", 2, nullptr, nullptr);
  ASSERT_TRUE(cache.UnlockResource("r"));
  ASSERT_TRUE(cache.LockResource("r"));
  writer.reset();
  EXPECT_EQ("<none>", Load(cache, "r", 0));
  ASSERT_TRUE(cache.UnlockResource("r"));
  EXPECT_EQ("12", Load(cache, "r", 0));
  EXPECT_EQ(2u, cache.total_size());

  // Stream 3 alone: four streams, the first three without files.
  ASSERT_TRUE(cache.LockResource("sparse"));
  delete cache.WriteResource("sparse", 3);
  ASSERT_TRUE(cache.UnlockResource("sparse"));
  EXPECT_TRUE(cache.HasResource("sparse"));
  for (size_t i = 0; i < 3; ++i)
    EXPECT_FALSE(cache.HasResourceStream("sparse", i)) << i;
  EXPECT_TRUE(cache.HasResourceStream("sparse", 3));
  EXPECT_TRUE(cache.DeleteResource("sparse"));
}

TEST(DiskCacheTest, EvictsOldestFirstWithinTheLimit) {
  TempDir dir;
  {
    UnixDiskCache cache;
    ASSERT_TRUE(cache.Initialize(dir.path(), 25));
    ASSERT_TRUE(Store(cache, "a", {"0123456789"}));
    ASSERT_TRUE(Store(cache, "b", {"0123456789"}));
    // The third pushes the total over: the oldest (within one second, the
    // first in key order) goes.
    ASSERT_TRUE(Store(cache, "c", {"0123456789"}));
    EXPECT_FALSE(cache.HasResource("a"));
    EXPECT_TRUE(cache.HasResource("b"));
    EXPECT_TRUE(cache.HasResource("c"));
    EXPECT_EQ(20u, cache.total_size());
    // Ages against key order.
    SetAge(cache, "b", 1, 100);
    SetAge(cache, "c", 1, 300);
  }
  // A restart takes the ages from the files and evicts down to its limit.
  UnixDiskCache smaller;
  ASSERT_TRUE(smaller.Initialize(dir.path(), 15));
  EXPECT_TRUE(smaller.HasResource("b"));
  EXPECT_FALSE(smaller.HasResource("c"));
  EXPECT_EQ(10u, smaller.total_size());
  EXPECT_EQ(1u, List(dir.path()).size());
}

TEST(DiskCacheTest, HeldEntriesAreSkippedByEviction) {
  TempDir dir;
  std::string thirty(30, 'x');
  {
    UnixDiskCache cache;
    ASSERT_TRUE(cache.Initialize(dir.path(), 100));
    ASSERT_TRUE(Store(cache, "a", {thirty}));
    ASSERT_TRUE(Store(cache, "z", {thirty}));
    SetAge(cache, "a", 1, 100);
    SetAge(cache, "z", 1, 200);
  }
  UnixDiskCache cache;
  ASSERT_TRUE(cache.Initialize(dir.path(), 100));

  // The oldest entry is being written: the next oldest makes the room.
  LogCapture log;
  ASSERT_TRUE(cache.LockResource("z"));
  ASSERT_TRUE(Store(cache, "m", {std::string(50, 'm')}));
  EXPECT_FALSE(cache.HasResource("a"));
  EXPECT_TRUE(cache.HasResource("m"));
  ASSERT_TRUE(cache.UnlockResource("z"));
  EXPECT_EQ(thirty, Load(cache, "z", 0));
  EXPECT_EQ(80u, cache.total_size());
  EXPECT_EQ(std::string::npos, log.Finish().find("Couldn't delete"));
}

TEST(DiskCacheTest, OverfullWhenEverythingIsHeld) {
  TempDir dir;
  UnixDiskCache cache;
  ASSERT_TRUE(cache.Initialize(dir.path(), 10));
  ASSERT_TRUE(Store(cache, "a", {"12345"}));
  ASSERT_TRUE(Store(cache, "b", {"12345"}));
  // a is being read, b is locked and has grown past the limit.
  std::unique_ptr<StreamInterface> reader(cache.ReadResource("a", 0));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(cache.LockResource("b"));
  delete Write20(cache, "b");
  EXPECT_EQ(25u, cache.total_size());

  LogCapture log;
  EXPECT_FALSE(cache.LockResource("c"));
  std::string text = log.Finish();
  size_t all_locked = text.find("CheckLimit: All resources are locked!");
  size_t overfull = text.find("LockResource: Cache overfull");
  ASSERT_NE(std::string::npos, all_locked) << text;
  ASSERT_NE(std::string::npos, overfull) << text;
  EXPECT_LT(all_locked, overfull);

  // Once let go, room is made again.
  reader.reset();
  ASSERT_TRUE(cache.UnlockResource("b"));
  EXPECT_LE(cache.total_size(), 10u);
}

// Identifiers that name other places, or are too long for one file name:
// every file stays directly in the cache folder, and each reads back.
TEST(DiskCacheTest, HostileIdentifiersStayInTheFolder) {
  const std::string long_a(1000, 'a');
  std::string climbing;
  for (int i = 0; i < 200; ++i)
    climbing += "../";
  struct Case {
    std::string id;
    bool survives_restart;  // long names cannot be read back from the file
  } cases[] = {
      {"../x", true},
      {"/etc/passwd", true},
      {"a/b\\c:d", true},
      {"..", true},
      {".", true},
      {"%41", true},
      {"100%", true},
      {std::string("nul\0byte", 8), true},
      {"\x01\x1f", true},
      {"GET_http://127.0.0.1:80/a?b=c", true},
      {long_a, false},
      {long_a + "b", false},
      {climbing + "etc/passwd", false},
  };
  TempDir dir;
  std::string folder = dir.File("cache");
  {
    UnixDiskCache cache;
    ASSERT_TRUE(cache.Initialize(folder, 1 << 20));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id.substr(0, 40));
      ASSERT_TRUE(Store(cache, c.id, {"h:" + c.id, "b:" + c.id}));
      for (size_t i = 0; i < 2; ++i) {
        std::string name = cache.ResourceFilename(c.id, i);
        ASSERT_EQ(0u, name.find(folder + "/"));
        std::string leaf = name.substr(folder.size() + 1);
        EXPECT_EQ(std::string::npos, leaf.find_first_of("/\\")) << leaf;
        EXPECT_LE(leaf.size(), 255u);
        std::string id;
        size_t index;
        EXPECT_EQ(c.survives_restart,
                  cache.ParseResourceFilename(leaf, &id, &index));
        if (c.survives_restart) {
          EXPECT_EQ(c.id, id);
          EXPECT_EQ(i, index);
        }
      }
      EXPECT_EQ("b:" + c.id, Load(cache, c.id, 1));
    }
    EXPECT_EQ(2 * (sizeof(cases) / sizeof(cases[0])), List(folder).size());
  }
  // Nothing was made beside the cache folder.
  EXPECT_EQ(std::set<std::string>{"cache"}, List(dir.path()));

  // After a restart the readable names are back; the shortened ones cannot
  // be found again, so their files are gone.
  UnixDiskCache again;
  ASSERT_TRUE(again.Initialize(folder, 1 << 20));
  size_t kept = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.substr(0, 40));
    EXPECT_EQ(c.survives_restart, again.HasResource(c.id));
    if (c.survives_restart) {
      EXPECT_EQ("h:" + c.id, Load(again, c.id, 0));
      ++kept;
    }
  }
  EXPECT_EQ(2 * kept, List(folder).size());
}

TEST(DiskCacheTest, ParsesCacheFileNames) {
  struct Case {
    const char* name;
    bool ok;
    const char* id;
    size_t index;
  } cases[] = {
      {"a%25b.0", true, "a%b", 0},   {"x.12abc", true, "x", 12},
      {"r%2fx.3", true, "r/x", 3},   {"a.b.7", true, "a.b", 7},
      {"x.abc", false, "", 0},       {"noext", false, "", 0},
      {".5", false, "", 0},          {"x.-1", false, "", 0},
      {"x. 4", false, "", 0},        {"short%7e.1", true, "short~", 1},
  };
  UnixDiskCache cache;
  for (const Case& c : cases) {
    std::string id;
    size_t index = 99;
    EXPECT_EQ(c.ok, cache.ParseResourceFilename(c.name, &id, &index))
        << c.name;
    if (c.ok) {
      EXPECT_EQ(c.id, id) << c.name;
      EXPECT_EQ(c.index, index) << c.name;
    }
  }
}

TEST(DiskCacheTest, PurgeRemovesOnlyCacheFiles) {
  TempDir dir;
  UnixDiskCache cache;
  EXPECT_FALSE(cache.Purge());  // no folder yet
  ASSERT_TRUE(cache.Initialize(dir.path(), 1000));
  ASSERT_TRUE(Store(cache, "r", {"a", "b"}));
  dir.Write("notes.txt", "not ours");

  std::unique_ptr<StreamInterface> reader(cache.ReadResource("r", 0));
  {
    LogCapture log;
    EXPECT_FALSE(cache.Purge());
    EXPECT_NE(std::string::npos, log.Finish().find("Purge: Cache files open"));
  }
  reader.reset();
  ASSERT_TRUE(cache.Purge());
  EXPECT_FALSE(cache.HasResource("r"));
  EXPECT_EQ(0u, cache.total_size());
  EXPECT_EQ(std::set<std::string>{"notes.txt"}, List(dir.path()));
}

}  // namespace
}  // namespace talk_base
