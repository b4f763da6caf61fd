// The image file as each platform opens it and moves in it.
#ifndef IMAGE_IMAGE_FILE_H
#define IMAGE_IMAGE_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

// Opens `path` for reading, byte for byte, without waiting for anything (a FIFO or a device is
// never opened for reading data) and without denying others reading or writing it. Refuses
// anything but a regular file. Returns the open file, or nullptr with one short line for the
// operator in *refusal: what the file is, or why it cannot be opened; empty when it does not
// exist.
FILE *OpenRegularFile(const char *path, std::string *refusal);

// Moves `file` to `offset` bytes from `origin` (SEEK_SET or SEEK_END), with 64-bit offsets on
// every platform. Returns 0, or non-zero when it cannot.
int SeekFile(FILE *file, int64_t offset, int origin);

// Where `file` stands, in bytes from its start; -1 when that cannot be told.
int64_t FilePosition(FILE *file);

#endif
