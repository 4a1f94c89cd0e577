/*
 * Copies at most width - 1 characters and zero-fills every byte after them, not just one
 * terminator.
 */
#include "viewer/server_info.h"

#include <string.h>

void server_info_set_text(char* field, size_t width, const char* text) {
  if (width == 0) return;
  size_t n = 0;
  if (text) {
    while (n + 1 < width && text[n] != '\0') ++n;
    memcpy(field, text, n);
  }
  memset(field + n, 0, width - n);
}
