// Opening a file that the operator named.
#ifndef PLATFORM_OPEN_FILE_H
#define PLATFORM_OPEN_FILE_H

#include <cstdio>

// Opens the file at `path`, the program's UTF-8 text, as std::fopen does with `mode`. On Windows
// the file is opened by its wide name, so that any name that Windows allows opens, whatever the
// ANSI code page. Returns nullptr with errno set when it cannot.
std::FILE *OpenFile(const char *path, const char *mode);

// Whether both paths (the program's UTF-8) name one existing file, also under two spellings or
// through a link; on Windows they are compared by their wide names.
bool SameFile(const char *first, const char *second);

#endif
