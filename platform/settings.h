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

// ---- base runtime -------------------------------------------------------------

// ---- secure transport and HTTP ---------------------------------------------
// PEM file of trust anchors added to the system store for every TLS client.
// Empty: the system store alone (the old built-in root expired in 2020).
VEXA_SETTING_STRING(tls_ca_file, "TLS_CA_FILE", "")
// Accept certificate chain and host-name failures (logged). Never set by the
// program itself; only for talking to a test peer with a home-made key.
VEXA_SETTING_BOOL(tls_ignore_bad_cert, "TLS_IGNORE_BAD_CERT", false)
// Most redirects one HTTP request follows before it fails.
VEXA_SETTING_INT(http_max_redirects, "HTTP_MAX_REDIRECTS", 5)
// Longest wait of an asynchronous HTTP request, in milliseconds.
VEXA_SETTING_INT(http_request_timeout_ms, "HTTP_REQUEST_TIMEOUT_MS", 30000)
// Where a user whose proxy we cannot talk to is sent to report it.
VEXA_SETTING_STRING(proxy_help_url, "PROXY_HELP_URL",
                    "http://www.google.com/support/talk/bin/request.py")

}  // namespace settings
}  // namespace vexa

#endif  // PLATFORM_SETTINGS_H_
