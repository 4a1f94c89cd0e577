// The tablet plug-in kit's bridge between the JavaScript UI and the native
// program, as a stand-in for machines without the kit.
//
// The UI side is a line protocol on the process's standard streams:
//   - a call from the UI arrives on standard input as one JSON object per line,
//       {"call": "start", "params": ["127.0.0.1", "<40 hex>", "6783", ...]}
//     parameters may be JSON strings or numbers;
//   - every PDL_CallJS writes one line to standard output and flushes it,
//       {"callback": "connect_ret_cb", "params": ["CONNECT_AUTH_ACCEPT", "1", "2"]}
//     standard output carries nothing else;
//   - end of standard input means the UI is gone and is handled as a call of
//     "quit" without parameters.
//
// Handlers run on the kit's own thread (never the caller of PDL_Init), one
// call at a time, in arrival order. Calls that arrive before
// PDL_JSRegistrationComplete wait for it. A malformed line is logged and
// skipped; a call of an unregistered name is logged and dropped.
#ifndef PLATFORM_PDL_H_
#define PLATFORM_PDL_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  PDL_NOERROR = 0,
  PDL_EMEMORY = 1,
  PDL_EINVALIDINPUT = 2,
  PDL_ECONNECTION = 3,
  PDL_EOTHER = 4,
} PDL_Err;

typedef int PDL_bool;
#define PDL_TRUE 1
#define PDL_FALSE 0

// The parameters of one handler call; valid only during that call.
typedef struct PDL_JSParameters PDL_JSParameters;

typedef PDL_bool (*PDL_JSHandlerFunc)(PDL_JSParameters* params);

// Starts the bridge. flags is unused (0).
PDL_Err PDL_Init(unsigned int flags);

// Registers a handler for calls named functionName; a later registration of
// the same name replaces the earlier one.
PDL_Err PDL_RegisterJSHandler(const char* functionName, PDL_JSHandlerFunc handler);

// Ends registration: from now on calls are delivered to the handlers.
PDL_Err PDL_JSRegistrationComplete(void);

int PDL_GetNumJSParams(PDL_JSParameters* params);

// The parameter as text: a JSON string as given, a number as written in the
// line. An index outside the parameters gives "".
const char* PDL_GetJSParamString(PDL_JSParameters* params, int index);

// The parameter converted as C's strtol (base 10) / strtod would convert its
// text; a number with a fraction is truncated toward zero for the integer.
// An index outside the parameters, or text without a number, gives 0.
int PDL_GetJSParamInt(PDL_JSParameters* params, int index);
double PDL_GetJSParamDouble(PDL_JSParameters* params, int index);

// Calls the UI's callback functionName with numParams text parameters (a
// null entry is sent as ""). Safe from any thread; lines never interleave.
int PDL_CallJS(const char* functionName, const char** params, int numParams);

// Stops the kit's thread and forgets every handler. Safe to call more than
// once, and from process exit.
PDL_Err PDL_Quit(void);

// Stand-in only: read UI calls from in_fd and write callbacks to out_fd
// instead of the standard streams. Takes effect at the next PDL_Init.
void PDL_StandInSetStreams(int in_fd, int out_fd);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_PDL_H_
