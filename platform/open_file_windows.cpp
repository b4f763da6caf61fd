/*
 * Opens files through their wide names.
 */
#include "platform/open_file.h"

#include <string>

#include "platform/wide_text_windows.h"

std::FILE *OpenFile(const char *path, const char *mode) {
    // Both temporary wide strings live until _wfopen returns.
    return _wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}
