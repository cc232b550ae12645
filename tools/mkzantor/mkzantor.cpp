// mkzantor: the archive tool. Its first word picks the mode: create (also the default, when the
// first word is none of the modes) builds a self-extracting file from host files: the extractor
// image (or a DOS program of our own), then the archive of the members with its trailer list,
// and the image's fields set; list, test and extract read any archive of the format with the
// extractor's own readers and decoders; add and delete change an archive in place, keeping the
// other members' bytes; disks makes the installer's three-disk set from a folder.
#include <algorithm>
#include <cstdio>
#include <string>

#include "archive_commands.h"
#include "command_line.h"
#include "temporary_files.h"

int main(int argc, char** argv) {
  temporaryFiles::guardAgainstSignals();
  const std::string mode = argc > 1 ? argv[1] : "";
  const commands::Arguments rest(argv + std::min(argc, 2), argv + argc);
  if (mode == "--version" || mode == "-V") {
    std::fputs(commandLine::versionText, stdout);
    return 0;
  }
  if (mode == "list") return commands::listCommand(rest);
  if (mode == "test") return commands::testCommand(rest);
  if (mode == "extract") return commands::extractCommand(rest);
  if (mode == "disks") return commands::disksCommand(rest);
  if (mode == "add") return commands::addCommand(rest);
  if (mode == "delete") return commands::deleteCommand(rest);
  if (mode == "create") return commands::createCommand(rest, true);
  return commands::createCommand(commands::Arguments(argv + std::min(argc, 1), argv + argc), false);
}
