/*
 * Builds, once, the table of every channel row's slot, host and twips position. The TLMI-1 rows
 * come first, one column after another. The TLM2-1 grid follows line by line, with empty cells
 * skipped. Next come twelve WOD rows in the first column. The off-window rows close the list.
 */
#include "ui/form1_layout.h"

namespace tervalis {
namespace {

// Tab "TLMI-1": each column filled from the top, one column after the other.
constexpr int kTlm1Column1[] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                13, 14, 15, 16, 17, 18, 21, 22, 23, 24};
constexpr int kTlm1Column2[] = {25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
                                38, 39, 42, 43, 44, 45, 46, 48, 49, 52};
constexpr int kTlm1Column3[] = {53, 54, 55, 56, 57, 58, 59, 60, 61, 62,
                                63, 64, 65, 66, 67, 68, 69, 70, 71};

// Tab "TLM2-1": three slots to a line; -1 is an empty cell.
constexpr int kTlm2Grid[][3] = {
    {72, 73, 74},    {75, 76, 77},    {78, 79, 80},    {81, 82, 83},    {84, 88, 86},
    {87, -1, 89},    {93, 94, 95},    {96, 97, 98},    {99, 100, 101},  {102, 103, 104},
    {105, 106, 107}, {108, 109, 110}, {111, -1, 113},  {114, 115, -1},  {117, 118, 119},
    {120, 121, 122}, {123, 124, 125}, {126, 127, 128}, {129, 130, 131}, {132, 133, 134},
};

// The WOD rows hold slots 201 to 212, one per line of the first column.
constexpr int kWodFirstSlot = 201;
constexpr int kWodRows = 12;

// Rows kept to the right of the client area.
constexpr int kOffWindowSlots[] = {0,   1,   2,   19,  20,  35,  36,  37,  40,  41,  47,
                                   50,  51,  85,  90,  91,  92,  112, 116, 135, 136, 162,
                                   163, 164, 165, 166, 167, 168, 169, 170, 200};

// Row index 0 sits at 480 twips and each further row 240 lower, so index 3 is at 1200.
int RowTop(int index) { return layout::kRowFirstTop + layout::kRowStep * index; }

template <size_t N>
void AddColumn(std::vector<RowPlace>& rows, const int (&slots)[N], int left) {
  // The position in the array becomes the row number, so every column starts at the top.
  for (size_t i = 0; i < N; ++i) {
    rows.push_back({slots[i], left, RowTop(static_cast<int>(i)), RowHost::kTlm1Page});
  }
}

std::vector<RowPlace> BuildRows() {
  std::vector<RowPlace> rows;
  AddColumn(rows, kTlm1Column1, layout::kColumnLefts[0]);
  AddColumn(rows, kTlm1Column2, layout::kColumnLefts[1]);
  AddColumn(rows, kTlm1Column3, layout::kColumnLefts[2]);
  int line = 0;
  for (const auto& cells : kTlm2Grid) {
    for (int c = 0; c < 3; ++c) {
      // An empty cell (-1) adds no row, but the line still advances below, so its neighbours keep
      // their columns.
      if (cells[c] >= 0) {
        rows.push_back({cells[c], layout::kColumnLefts[c], RowTop(line), RowHost::kTlm2Page});
      }
    }
    ++line;
  }
  for (int i = 0; i < kWodRows; ++i) {
    rows.push_back({kWodFirstSlot + i, layout::kColumnLefts[0], RowTop(i), RowHost::kWodPage});
  }
  int index = 0;
  for (int slot : kOffWindowSlots) {
    // There are 20 rows to a column, so index 25 lands in column 1, row 5: left 12720+3480=16200,
    // top 1680.
    const int column = index / layout::kOffWindowRowsPerColumn;
    const int row = index % layout::kOffWindowRowsPerColumn;
    rows.push_back({slot, layout::kOffWindowLeft + layout::kOffWindowColumnStep * column,
                    RowTop(row), RowHost::kOffWindow});
    ++index;
  }
  return rows;
}

}  // namespace

const std::vector<RowPlace>& ChannelRowPlaces() {
  // Built on the first call only; every later call returns the same vector.
  static const std::vector<RowPlace> rows = BuildRows();
  return rows;
}

}  // namespace tervalis
