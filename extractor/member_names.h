// The rules a member's name and stored path must keep before anything is written under them,
// shared by every program that extracts members.
#pragma once

// 1 for "\" and "/", which DOS takes alike as separators of a path.
int isPathSeparator(char c);

// 1 when name and (under /P) the stored path keep the output file inside targetDir: no ".."
// component, no drive letter or colon, no leading "\" or "/".
int staysInTargetDirectory(const char* path);

// 1 when the name is a DOS device's (CON, NUL, AUX, PRN, COM1 to COM4, LPT1 to LPT3, CLOCK$),
// in either case and with or without an extension: DOS would write such a member onto the
// device, and on this host it would be a file no DOS program can open.
int isDosDeviceName(const char* name);
