// Hooks for running the whole extractor inside a test process or a fuzzer. The program never
// calls these. They survive resetExtractorState.
#pragma once

#include <cstdint>

// Writes archiveStart and ownName into the program's field block, as the tool that appends an
// archive does in the file.
void setFieldBlockForTests(uint32_t archiveStart, const char* ownName);
// The DOS path findOwnFile answers from DOS 3 on (nullptr: the program's path, as usual).
void setOwnFileForTests(const char* dosPath);
