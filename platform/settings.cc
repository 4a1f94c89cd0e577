/*
 * Reads typed settings from environment variables named VEXA_ followed by the setting name. Each
 * getter returns its default when the variable is unset or empty, or when its whole text does not
 * parse as the asked type.
 */
#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace vexa {
namespace settings {

namespace {

// Returns the value of VEXA_<name>, or null when unset or empty.
const char* lookup(const char* name) {
  std::string var = "VEXA_";
  var += name;
  const char* value = std::getenv(var.c_str());
  if (value == nullptr || *value == '\0') return nullptr;
  return value;
}

}  // namespace

long long get_int(const char* name, long long def) {
  const char* value = lookup(name);
  if (value == nullptr) return def;
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts 0x1F as hex and 017 as octal. "12abc" fails the end check and out-of-range text
  // sets errno; both give def.
  long long parsed = std::strtoll(value, &end, 0);
  if (errno != 0 || end == value || *end != '\0') return def;
  return parsed;
}

double get_double(const char* name, double def) {
  const char* value = lookup(name);
  if (value == nullptr) return def;
  char* end = nullptr;
  errno = 0;
  double parsed = std::strtod(value, &end);
  if (errno != 0 || end == value || *end != '\0') return def;
  return parsed;
}

bool get_bool(const char* name, bool def) {
  const char* value = lookup(name);
  if (value == nullptr) return def;
  // Matching ignores case, so "TRUE" and "Off" are accepted. Any other word, such as "2", gives
  // def.
  if (strcasecmp(value, "1") == 0 || strcasecmp(value, "true") == 0 ||
      strcasecmp(value, "yes") == 0 || strcasecmp(value, "on") == 0)
    return true;
  if (strcasecmp(value, "0") == 0 || strcasecmp(value, "false") == 0 ||
      strcasecmp(value, "no") == 0 || strcasecmp(value, "off") == 0)
    return false;
  return def;
}

std::string get_string(const char* name, const char* def) {
  const char* value = lookup(name);
  return value != nullptr ? std::string(value) : std::string(def);
}

}  // namespace settings
}  // namespace vexa
