// A second Windows program for the wine suite, to show how pavo7-update.exe shares PAVO7.bin:
//   share_probe hold FILE        opens FILE for reading and writing, as an editor or a copy in
//                                progress would, letting others read and write it; writes
//                                "held\n" and keeps it open until a byte (or the end) arrives on
//                                standard input. Exit status 1 when it cannot open FILE.
//   share_probe deny-write FILE  opens FILE for reading while denying others write access, as a
//                                program that locks its input would; exit status 0 when that
//                                succeeds, 1 when Windows refuses it.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fputs("usage: share_probe hold|deny-write FILE\n", stderr);
        return 2;
    }
    const char *mode = argv[1];
    const char *path = argv[2];
    if (std::strcmp(mode, "hold") == 0) {
        const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return 1;
        }
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        char key = 0;
        DWORD read = 0;
        ReadFile(GetStdHandle(STD_INPUT_HANDLE), &key, 1, &read, nullptr);
        CloseHandle(file);
        return 0;
    }
    if (std::strcmp(mode, "deny-write") == 0) {
        const HANDLE file =
            CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return 1;
        }
        CloseHandle(file);
        return 0;
    }
    return 2;
}
