/*
 * Draws a member's bar in place: showEmptyBar prints empty cells and backs the cursor over them,
 * then showProgress fills them from the left. The caller keeps the count of cells drawn between
 * calls.
 */
#include "progress_bar.h"

#include <cstring>

#include "dos.h"

// A bar's worth at a time.
void writeRepeated(uint8_t byte, uint16_t count) {
  uint8_t run[16];
  std::memset(run, byte, sizeof run);
  while (count > 0) {
    const uint16_t taken = count < sizeof run ? count : uint16_t{sizeof run};
    dos::dosWriteCharacters(run, taken);
    count = static_cast<uint16_t>(count - taken);
  }
}

void showEmptyBar() {
  uint8_t bar[1 + 2 * progressCells];
  bar[0] = ' ';
  std::memset(bar + 1, emptyCell, progressCells);
  std::memset(bar + 1 + progressCells, backspace, progressCells);
  dos::dosWriteCharacters(bar, sizeof bar);
}

uint16_t progressCellCount(uint32_t bytesOut, uint32_t originalSize, uint16_t cells) {
  uint32_t produced = bytesOut;
  uint32_t total = originalSize;
  // Halving both until they fit 16 bits roughly keeps their ratio: 100000 of 200000 becomes 25000
  // of 50000, so 10 cells give 5.
  while ((produced >> 16) != 0 || (total >> 16) != 0) {
    produced >>= 1;
    total >>= 1;
  }
  if (total == 0) return cells;
  const uint64_t count = static_cast<uint64_t>(produced) * cells / total;
  // Producing more than originalSize still gives just a full bar.
  return count > cells ? cells : static_cast<uint16_t>(count);
}

void showProgress(uint32_t bytesOut, uint32_t originalSize, uint16_t cells, uint16_t* cellsDrawn) {
  const uint16_t count = progressCellCount(bytesOut, originalSize, cells);
  if (count > *cellsDrawn) writeRepeated(filledCell, static_cast<uint16_t>(count - *cellsDrawn));
  *cellsDrawn = count;
}
