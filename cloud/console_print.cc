/*
 * Prints a printf-style line to standard error and flushes it at once.
 */
#include "cloud/console_print.h"

#include <stdarg.h>
#include <stdio.h>

void CloudConsolePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fflush(stderr);
}
