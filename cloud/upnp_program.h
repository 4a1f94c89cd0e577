// The external port-mapping program of the server mode and the NAT-level
// file it leaves behind.
//
// The program and its result file are named by absolute paths from the
// settings (CLOUD_UPNP_PROGRAM, CLOUD_NAT_LEVEL_FILE); nothing is looked up
// on PATH or in the working folder. A run is one process started with an
// argument vector (no shell) in the result file's folder, where the program
// writes its result; the caller validates every argument first and runs
// nothing when one fails. A run is bounded by CLOUD_UPNP_PROGRAM_TIMEOUT_MS
// and by the caller's cancel flag: either ends the process (SIGKILL) and
// reaps it, so no run outlives its caller.
//
// Threads: any; a run blocks its calling thread (a binder's or the gateway
// discovery's) while the program lasts.
#ifndef CLOUD_UPNP_PROGRAM_H_
#define CLOUD_UPNP_PROGRAM_H_

#include <atomic>
#include <string>
#include <vector>

namespace buzz {

// Four decimal parts of one to three digits without a leading zero, each 0
// to 255, joined by dots and nothing else ("192.168.1.20").
bool IsDottedIPv4(const std::string& text);

// A port argument: 0 to 65535 (written in decimal).
bool IsPortNumber(int value);

// Result of a run that did not end with an exit status of its own.
const int kUpnpProgramNotRun = -1;

// Runs the port-mapping program with args (argv[0] is the program's path)
// and waits for it. Returns its exit status (0 success), or
// kUpnpProgramNotRun when it could not be started, was ended by a signal,
// ran past the time-out or was cancelled; *error then says why.
int RunUpnpProgram(const std::vector<std::string>& args, const std::atomic<bool>* cancel,
                   std::string* error);

// Reads the NAT-level file: whitespace-separated pairs of a dotted IPv4
// adapter address and a decimal level. True with the level of adapter's
// first pair. False when the file is missing, short (a word without its
// level, or no pair at all) or malformed, with *error saying which; also
// false, with *error empty, when the file is sound but names no such
// adapter. A file that is not sound as a whole gives no level at all.
bool ReadNatLevelFile(const std::string& path, const std::string& adapter, int* level,
                      std::string* error);

}  // namespace buzz

#endif  // CLOUD_UPNP_PROGRAM_H_
