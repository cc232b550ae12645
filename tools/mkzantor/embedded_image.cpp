#include "embedded_image.h"

// The build names the image file; the assembler copies it into read-only data.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl mkzantorImageStart\n"
    ".hidden mkzantorImageStart\n"
    "mkzantorImageStart:\n"
    ".incbin \"" ZANTOR_EMBEDDED_IMAGE
    "\"\n"
    ".globl mkzantorImageEnd\n"
    ".hidden mkzantorImageEnd\n"
    "mkzantorImageEnd:\n"
    ".popsection\n");

extern "C" const uint8_t mkzantorImageStart[];
extern "C" const uint8_t mkzantorImageEnd[];

archive::Bytes embeddedImage() { return archive::Bytes(mkzantorImageStart, mkzantorImageEnd); }
