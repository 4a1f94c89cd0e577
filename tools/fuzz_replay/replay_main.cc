// Stands in for libFuzzer's main where it is not available (g++ builds):
//
//   TARGET [-runs=N] [-seed=N] [-dict=FILE] PATH...
//
// replays every file named, and every file of every folder named (the
// target's seeds), then N random mutations of them (default 10000): bytes
// changed, cut out or cut off, and tokens of the dictionary inserted. The
// dictionary has libFuzzer's form: one quoted token a line, optionally
// after a name and '=', with \\, \" and \xNN escapes; '#' starts a comment.
// Other options of libFuzzer's are accepted and ignored. Exits 0 when every
// input ran, 1 when a file or folder cannot be read.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReadFile(const std::string& path, std::vector<std::string>* out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  out->emplace_back(std::istreambuf_iterator<char>(file),
                    std::istreambuf_iterator<char>());
  return true;
}

// A file, or the regular files of a folder in name order.
bool ReadPath(const std::string& path, std::vector<std::string>* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ReadFile(path, out);
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string file = path + "/" + name;
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !ReadFile(file, out))
      return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The token of one dictionary line; false for a line that holds none.
bool ParseToken(const std::string& line, std::string* token) {
  size_t open = line.find('"');
  size_t close = line.rfind('"');
  if (open == std::string::npos || close <= open) return false;
  token->clear();
  for (size_t i = open + 1; i < close; ++i) {
    if (line[i] != '\\' || i + 1 >= close) {
      token->push_back(line[i]);
    } else if (line[i + 1] == 'x' && i + 3 < close &&
               HexDigit(line[i + 2]) >= 0 && HexDigit(line[i + 3]) >= 0) {
      token->push_back(static_cast<char>(HexDigit(line[i + 2]) * 16 +
                                         HexDigit(line[i + 3])));
      i += 3;
    } else {
      token->push_back(line[++i]);
    }
  }
  return !token->empty();
}

bool ReadDictionary(const std::string& path, std::vector<std::string>* tokens) {
  std::ifstream file(path);
  if (!file) return false;
  std::string line, token;
  while (std::getline(file, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (ParseToken(line, &token)) tokens->push_back(token);
  }
  return true;
}

void Run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()),
                         input.size());
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  unsigned rng_seed = 4242;
  std::vector<std::string> inputs, tokens;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool ok = true;
    if (arg.compare(0, 6, "-runs=") == 0) {
      runs = atol(arg.c_str() + 6);
    } else if (arg.compare(0, 6, "-seed=") == 0) {
      rng_seed = static_cast<unsigned>(strtoul(arg.c_str() + 6, nullptr, 10));
    } else if (arg.compare(0, 6, "-dict=") == 0) {
      ok = ReadDictionary(arg.substr(6), &tokens);
    } else if (arg[0] != '-') {
      ok = ReadPath(arg, &inputs);
    }
    if (!ok) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], arg.c_str());
      return 1;
    }
  }
  for (const std::string& input : inputs) Run(input);
  printf("replayed %zu inputs, then %ld mutations\n", inputs.size(), runs);
  if (inputs.empty()) inputs.emplace_back();
  std::mt19937 rng(rng_seed);
  for (long run = 0; run < runs; ++run) {
    std::string s = inputs[rng() % inputs.size()];
    int edits = 1 + rng() % 8;
    for (int e = 0; e < edits; ++e) {
      size_t pos = s.empty() ? 0 : rng() % s.size();
      switch (rng() % 4) {
        case 0:
          if (s.empty())
            s.push_back(static_cast<char>(rng()));
          else
            s[pos] = static_cast<char>(rng());
          break;
        case 1:
          s.erase(pos, 1 + rng() % 8);
          break;
        case 2:
          if (!tokens.empty()) s.insert(pos, tokens[rng() % tokens.size()]);
          break;
        case 3:
          s.resize(pos);
          break;
      }
    }
    Run(s);
  }
  return 0;
}
