// 1ZANTOR: the self-extractor. Its archive is appended to its own program file.
#include "dos.h"
#include "member_streaming.h"
#include "startup.h"

int main(int argc, char** argv) {
  dos::dosStartProgram(argc, argv);
  dos::dosTerminate(runExtractor(methodDecoders));
}
