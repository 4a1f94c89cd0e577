// Built-in hosts, ports, time-outs, keys and salts of the whole program.
//
// Every value the program would otherwise hard-code is a named setting here.
// A setting NAME is read from the environment variable VEXA_<NAME> each time
// it is asked for (tests change them with setenv); when the variable is
// unset, empty or unparsable the built-in default applies.
//
// To add a setting, add one line to the section of its subsystem:
//   VEXA_SETTING_INT(lan_port, "LAN_PORT", 6783)
// which declares vexa::settings::lan_port().
#ifndef PLATFORM_SETTINGS_H_
#define PLATFORM_SETTINGS_H_

#include <string>

namespace vexa {
namespace settings {

// Raw access. name is without the VEXA_ prefix.
long long get_int(const char* name, long long def);
double get_double(const char* name, double def);
bool get_bool(const char* name, bool def);
std::string get_string(const char* name, const char* def);

#define VEXA_SETTING_INT(fn, NAME, def) \
  inline long long fn() { return ::vexa::settings::get_int(NAME, def); }
#define VEXA_SETTING_DOUBLE(fn, NAME, def) \
  inline double fn() { return ::vexa::settings::get_double(NAME, def); }
#define VEXA_SETTING_BOOL(fn, NAME, def) \
  inline bool fn() { return ::vexa::settings::get_bool(NAME, def); }
#define VEXA_SETTING_STRING(fn, NAME, def) \
  inline std::string fn() { return ::vexa::settings::get_string(NAME, def); }

// ---- logging ---------------------------------------------------------------
// LOG: "syslog" (default), "stderr", or a file path to append to.
VEXA_SETTING_STRING(log_target, "LOG", "syslog")

// ---- viewer core and LAN session -------------------------------------------

// ---- media pipeline ----------------------------------------------------------

// ---- application shell -------------------------------------------------------
// The 16 characters that complete the account name into the key of the cloud
// password the UI enciphers; the UI must use the same text.
VEXA_SETTING_STRING(cloud_key_suffix, "CLOUD_KEY_SUFFIX", "vexa-key-suffix!")

// ---- base runtime -------------------------------------------------------------
// A time-sensitive message taken later than this many milliseconds after
// its post is logged as late.
VEXA_SETTING_INT(msg_latency_ms, "MSG_LATENCY_MS", 150)

// ---- secure transport and HTTP ---------------------------------------------

}  // namespace settings
}  // namespace vexa

#endif  // PLATFORM_SETTINGS_H_
