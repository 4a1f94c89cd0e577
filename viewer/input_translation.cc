/*
 * Turns one UI input report into either a message for the desktop server or a local view action.
 * Pointer kinds put the mapped desktop pixel into lparam, key reports take the virtual key and
 * scan code from the caller's table, and view kinds give actions with no message fields. Any kind
 * not handled gives the default command, whose action is none.
 */
#include "viewer/input_translation.h"

#include "platform/log.h"

VEXA_FILE_LOGGER("input_translation")

namespace {

// Low 16 bits x, high 16 bits y, the way the desktop server unpacks points.
uint32_t pack_point(int x, int y) {
  // x is masked to 16 bits so that a negative x cannot spill into y's half, and y's bits above 16
  // shift out. Example: pack_point(300, 200) is (200 << 16) | 300 = 0x00C8012C.
  return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
}

input_command message(uint32_t type, uint32_t wparam, uint32_t lparam, int send_kind) {
  input_command c;
  c.action = input_command::send;
  c.type = type;
  c.wparam = wparam;
  c.lparam = lparam;
  c.send_kind = send_kind;
  return c;
}

input_command local(input_command::action_kind action) {
  input_command c;
  c.action = action;
  return c;
}

}  // namespace

bool input_kind_maps_position(int kind) {
  return kind == 0 || kind == 1 || kind == 2 || kind == 3 || kind == 21;
}

float input_zoom_factor(float scale) {
  // Example: scale 0.5 gives 1 + (-0.5) / 10 = 0.95, scale 3 gives 1 + 2 / 20 = 1.1, and scale 1
  // gives exactly 1 in either branch.
  if (scale < 1.0f) return 1.0f + (scale - 1.0f) / 10.0f;
  return 1.0f + (scale - 1.0f) / 20.0f;
}

input_command translate_input(int x, int y, int kind, float extra, int dx, int dy,
                              const key_entry table[kKeyTableSize]) {
  uint32_t position = pack_point(dx, dy);
  switch (kind) {
    case 0: return message(6, 0, position, 1);
    case 1: return message(5, 0, position, 1);
    case 2: return message(10, 0, position, 1);
    case 3: return message(8, 0, position, 3);
    case 21: return message(4, 0, position, 1);  // double click
    case 6: {
      // The key code indexes the table, so it is checked first.
      if (x < 0 || x >= kKeyTableSize) {
        log_print(1, "input: key code %d is outside the key table, ignored", x);
        return input_command();
      }
      bool release = y != 0;
      uint32_t scan = static_cast<uint32_t>(table[x].scan);
      // A release sets the top two bits of the scan word and uses type 2. Example: scan 0x1E
      // released becomes 0xC000001E.
      if (release) scan |= 0xC0000000u;
      return message(release ? 2 : 1, static_cast<uint32_t>(table[x].virtual_key), scan, 1);
    }
    case 7: return message(64, 0, static_cast<uint32_t>(x), 1);
    case 8: return message(66, 0, 1, 1);
    // Unlike the pointer kinds, this uses the raw report x, y rather than the mapped pixels, and
    // puts them in wparam.
    case 11: return message(11, pack_point(x, y), 0, 1);
    case 4: return local(input_command::pan);
    case 5: {
      input_command c = local(input_command::zoom);
      c.zoom_factor = input_zoom_factor(extra);
      return c;
    }
    case 12: return local(input_command::switch_screen);
    case 19: return local(input_command::keyboard_shift);
    case 20: return local(input_command::surface);
    default: return input_command();
  }
}
