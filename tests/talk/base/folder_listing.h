// The names in a folder, for tests of the file utilities and the cache.
#ifndef TESTS_TALK_BASE_FOLDER_LISTING_H_
#define TESTS_TALK_BASE_FOLDER_LISTING_H_

#include <set>
#include <string>

#include "talk/base/directory_iterator.h"
#include "talk/base/pathname.h"

namespace file_test {

// Every entry but "." and ".."; empty when the folder cannot be read.
inline std::set<std::string> List(const std::string& folder) {
  std::set<std::string> names;
  talk_base::DirectoryIterator it;
  if (it.Iterate(talk_base::Pathname(folder + "/"))) {
    do {
      if (it.Name() != "." && it.Name() != "..")
        names.insert(it.Name());
    } while (it.Next());
  }
  return names;
}

}  // namespace file_test

#endif  // TESTS_TALK_BASE_FOLDER_LISTING_H_
