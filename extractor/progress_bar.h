// The ten-cell progress bar of a member: empty cells 0xB0, filled cells 0xDB.
#pragma once

#include <cstdint>

constexpr uint16_t progressCells = 10;
constexpr uint8_t emptyCell = 0xB0;
constexpr uint8_t filledCell = 0xDB;
constexpr uint8_t backspace = 0x08;

// count copies of byte to the console.
void writeRepeated(uint8_t byte, uint16_t count);
// One blank, the empty cells, and backspaces back to the first cell.
void showEmptyBar();
// Draws the cells that bytesOut of originalSize has earned beyond cellsDrawn. Counts above
// 16 bits are scaled down together, so the bar only grows and never divides by zero.
void showProgress(uint32_t bytesOut, uint32_t originalSize, uint16_t cells, uint16_t* cellsDrawn);
// The number of cells showProgress draws for these counts.
uint16_t progressCellCount(uint32_t bytesOut, uint32_t originalSize, uint16_t cells);
