/*
 * Checks the input translation against fixed tables: the key table that load_key_table fills, the
 * sorted key_code_table, and the command translate_input builds for each input kind. Each case is
 * a row of expected fields checked in a loop under SCOPED_TRACE, so a failure names its row.
 */
#include "viewer/input_translation.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a freshly loaded table, which translate_input receives as its last argument.
class InputTranslation : public ::testing::Test {
 protected:
  void SetUp() override { load_key_table(m_table); }
  key_entry m_table[kKeyTableSize];
};

// Rows are indexed directly by key code. A code with no mapping must read as zero for both the
// virtual key and the scan code.
TEST_F(InputTranslation, KeyTableRows) {
  struct row {
    int code;
    int32_t vk;
    int32_t scan;
  } rows[] = {
      {7, 0x30, 0x0B},   {8, 0x31, 0x02},    {16, 0x39, 0x0A},  {19, 0x26, 0x148},
      {22, 0x27, 0x14D}, {29, 0x41, 0x1E},   {54, 0x5A, 0x2C},  {46, 0x52, 0x13},
      {58, 0xA5, 0x138}, {62, 0x20, 0x39},   {76, 0xBF, 0x35},  {94, 0x2E, 0x153},
      {114, 0xA3, 0x1D}, {124, 0x2D, 0x52},  {131, 0x70, 0x3B}, {140, 0x79, 0x44},
      {141, 0x7A, 0x57}, {142, 0x7B, 0x58},  {143, 0x90, 0x45}, {144, 0x60, 0x52},
      {153, 0x69, 0x49}, {164, 0xAD, 0x20},  {171, 0x5B, 0x5B},
      // no row, or a row of zeros
      {0, 0, 0},         {17, 0, 0},         {63, 0, 0},        {165, 0, 0},
      {187, 0, 0},       {212, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(r.vk, m_table[r.code].virtual_key);
    EXPECT_EQ(r.scan, m_table[r.code].scan);
  }
  // The code table must hold 142 rows in strictly ascending code order, so a duplicate or
  // misplaced code fails the loop below.
  EXPECT_EQ(142, key_code_table_rows);
  for (int i = 1; i < key_code_table_rows; ++i)
    EXPECT_LT(key_code_table[i - 1].code, key_code_table[i].code);
}

TEST_F(InputTranslation, MessagesByKind) {
  // Position kinds pack dx and dy into lparam, with y in the high half and x in the low half: dx
  // 100 and dy 200 give 200 * 65536 + 100. In these rows, only kind 3 uses send_kind 3.
  const uint32_t pos = 200u * 65536u + 100u;
  struct row {
    int x, y, kind, dx, dy;
    input_command::action_kind action;
    uint32_t type, wparam, lparam;
    int send_kind;
  } rows[] = {
      {5, 6, 0, 100, 200, input_command::send, 6, 0, pos, 1},
      {5, 6, 1, 100, 200, input_command::send, 5, 0, pos, 1},
      {5, 6, 2, 100, 200, input_command::send, 10, 0, pos, 1},
      {5, 6, 3, 100, 200, input_command::send, 8, 0, pos, 3},
      {5, 6, 21, 100, 200, input_command::send, 4, 0, pos, 1},
      // left of the picture: x's low 16 bits in the low half
      {5, 6, 0, -3, 200, input_command::send, 6, 0, 200u * 65536u + 0xFFFDu, 1},
      {0, 0, 0, 70000, 1, input_command::send, 6, 0, 65536u + (70000u & 0xFFFF), 1},
      {29, 0, 6, 0, 0, input_command::send, 1, 0x41, 0x1E, 1},
      {29, 1, 6, 0, 0, input_command::send, 2, 0x41, 0xC000001E, 1},
      {19, 0, 6, 0, 0, input_command::send, 1, 0x26, 0x148, 1},
      {17, 0, 6, 0, 0, input_command::send, 1, 0, 0, 1},
      {17, 5, 6, 0, 0, input_command::send, 2, 0, 0xC0000000, 1},
      {212, 0, 6, 0, 0, input_command::send, 1, 0, 0, 1},
      {213, 0, 6, 0, 0, input_command::none, 0, 0, 0, 0},
      {-1, 0, 6, 0, 0, input_command::none, 0, 0, 0, 0},
      {120, 0, 7, 0, 0, input_command::send, 64, 0, 120, 1},
      {9, 9, 8, 0, 0, input_command::send, 66, 0, 1, 1},
      {3, 4, 11, 0, 0, input_command::send, 11, 4u * 65536u + 3u, 0, 1},
      {-2, 1, 11, 0, 0, input_command::send, 11, 65536u + 0xFFFEu, 0, 1},
      {10, -4, 4, 0, 0, input_command::pan, 0, 0, 0, 0},
      {0, 0, 12, 0, 0, input_command::switch_screen, 0, 0, 0, 0},
      {1, 300, 19, 0, 0, input_command::keyboard_shift, 0, 0, 0, 0},
      {1024, 768, 20, 0, 0, input_command::surface, 0, 0, 0, 0},
  };
  // In the kind 6 rows, y 0 sends type 1 with the table's entry. A nonzero y sends type 2 with the
  // two top lparam bits set, so code 29 with y 1 gives 0xC000001E. Codes 213 and -1 yield none.
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "kind " << r.kind << " x " << r.x << " y " << r.y);
    input_command c = translate_input(r.x, r.y, r.kind, 0.0f, r.dx, r.dy, m_table);
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.wparam, c.wparam);
    EXPECT_EQ(r.lparam, c.lparam);
    EXPECT_EQ(r.send_kind, c.send_kind);
  }
  // Kinds without a translation, including negative and large ones, must produce no action.
  for (int kind : {9, 10, 13, 14, 15, 16, 17, 18, 22, 23, 100, -1, -100}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(input_command::none, translate_input(1, 2, kind, 0.0f, 0, 0, m_table).action);
  }
  // The kinds reported as mapping the position are exactly those whose rows above carry the packed
  // position in lparam: 0, 1, 2, 3 and 21.
  for (int kind = -5; kind < 30; ++kind)
    EXPECT_EQ(kind == 0 || kind == 1 || kind == 2 || kind == 3 || kind == 21,
              input_kind_maps_position(kind));
}

// A scale s above 1 gives 1 + (s - 1) / 20, and one below 1 gives 1 - (1 - s) / 10. So s 3 gives
// 1.1, s 0.5 gives 0.95, and s 0 gives 0.9.
TEST_F(InputTranslation, ZoomIsDampedTenFoldShrinkingAndTwentyFoldGrowing) {
  struct row {
    float scale, factor;
  } rows[] = {{2.0f, 1.05f}, {0.5f, 0.95f}, {1.0f, 1.0f}, {0.0f, 0.9f}, {3.0f, 1.1f}};
  for (const row& r : rows) {
    input_command c = translate_input(10, 20, 5, r.scale, 0, 0, m_table);
    EXPECT_EQ(input_command::zoom, c.action);
    EXPECT_FLOAT_EQ(r.factor, c.zoom_factor);
  }
}

}  // namespace
