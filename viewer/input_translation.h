// What one "event_loop" report from the UI becomes: a 12-byte control
// message for the desktop server, or a local change of the view.
#ifndef VIEWER_INPUT_TRANSLATION_H_
#define VIEWER_INPUT_TRANSLATION_H_

#include <cstdint>

#include "viewer/key_table.h"

struct input_command {
  enum action_kind {
    none,            // nothing beyond the log line
    send,            // send {type, wparam, lparam} with send_kind
    pan,             // renderer pan by (x, y)
    zoom,            // renderer zoom at (x, y) by zoom_factor
    switch_screen,   // switch-screen request on the next video acknowledgement
    keyboard_shift,  // on-screen keyboard shown (x != 0) with height y, or hidden
    surface,         // new surface size (x, y)
  };
  action_kind action = none;
  uint32_t type = 0;
  uint32_t wparam = 0;
  uint32_t lparam = 0;
  int send_kind = 0;  // 1 send once; 3 send, then again as type 9
  float zoom_factor = 1.0f;
};

// Kinds whose x, y are screen points to be mapped to desktop pixels.
bool input_kind_maps_position(int kind);

// The UI's pinch scale, damped ten-fold when shrinking and twenty-fold when
// growing.
float input_zoom_factor(float scale);

// Translates one report. dx, dy are the desktop pixels the screen point maps
// to (0 for kinds that carry no position). A key code outside the table
// gives no command.
input_command translate_input(int x, int y, int kind, float extra, int dx, int dy,
                              const key_entry table[kKeyTableSize]);

#endif  // VIEWER_INPUT_TRANSLATION_H_
