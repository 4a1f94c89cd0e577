// The UI's key codes and the Windows virtual-key codes and scan words the
// desktop server expects for them.
#ifndef VIEWER_KEY_TABLE_H_
#define VIEWER_KEY_TABLE_H_

#include <cstdint>

struct key_code_row {
  uint32_t code;         // the UI's key code
  uint32_t virtual_key;  // Windows virtual-key code
  uint32_t scan;         // PC make code (set 1), + 0x100 for some extended keys
};

// 142 rows, codes 0 to 187 ascending; codes without a row send 0, 0.
extern const key_code_row key_code_table[];
extern const int key_code_table_rows;

struct key_entry {
  int32_t virtual_key;
  int32_t scan;
};

const int kKeyTableSize = 213;  // UI key codes 0 to 212

// Zero-fills the table, then places every row at its code.
void load_key_table(key_entry table[kKeyTableSize]);

#endif  // VIEWER_KEY_TABLE_H_
