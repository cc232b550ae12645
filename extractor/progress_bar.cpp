/*
 * Draws a text progress bar in place: showEmptyBar must run first and leave the cursor on the
 * first cell, from which showProgress overwrites cells left to right.
 */
#include "progress_bar.h"

#include "dos.h"

void showEmptyBar() {
  dos::dosWriteCharacter(' ');
  for (uint16_t i = 0; i < progressCells; ++i) dos::dosWriteCharacter(emptyCell);
  for (uint16_t i = 0; i < progressCells; ++i) dos::dosWriteCharacter(backspace);
}

uint16_t progressCellCount(uint32_t bytesOut, uint32_t originalSize, uint16_t cells) {
  uint32_t produced = bytesOut;
  uint32_t total = originalSize;
  // 100000 of 200000 is halved twice to 25000 of 50000, giving 5 of 10 cells.
  while ((produced >> 16) != 0 || (total >> 16) != 0) {
    produced >>= 1;
    total >>= 1;
  }
  // An original size of zero, or one shifted down to zero, counts as full.
  if (total == 0) return cells;
  const uint64_t count = static_cast<uint64_t>(produced) * cells / total;
  return count > cells ? cells : static_cast<uint16_t>(count);
}

void showProgress(uint32_t bytesOut, uint32_t originalSize, uint16_t cells, uint16_t* cellsDrawn) {
  const uint16_t count = progressCellCount(bytesOut, originalSize, cells);
  for (uint16_t i = *cellsDrawn; i < count; ++i) dos::dosWriteCharacter(filledCell);
  *cellsDrawn = count;
}
