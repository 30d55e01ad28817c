// Arbitrary bytes as an archive, run through the commands l, t, x, d and a
// in-process, in a scratch directory that is emptied after every input.
// Whatever the bytes, nothing is written outside the scratch directory and
// every run ends with status 0, 1 or 2 (entries skipped or failed).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

std::string gScratch;  // absolute path
int gHome = -1;        // the directory libFuzzer works in (corpus, artifacts)

void emptyScratch() {
    DIR* d = opendir(gScratch.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") unlink((gScratch + "/" + n).c_str());
    }
    closedir(d);
}

int runIn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return zr::runProgram((int)args.size(), argv.data(), zr::Build::Zr32);
}

void removeScratch() {
    emptyScratch();
    rmdir(gScratch.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Beside libFuzzer's own files, so a crash's input stays where it is found.
    char name[] = "driver-walk-scratch.XXXXXX";
    if (!mkdtemp(name)) std::abort();
    char* full = realpath(name, nullptr);
    gScratch = full;
    std::free(full);
    gHome = open(".", O_RDONLY | O_DIRECTORY);
    std::atexit(removeScratch);
    // The overwrite question reads the end of input (answer q); the banner
    // and listings are of no interest.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (chdir(gScratch.c_str()) != 0) std::abort();
    FILE* f = std::fopen("F.ZR", "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (const auto& args : std::vector<std::vector<std::string>>{{"zr", "l", "F"},
                                                                  {"zr", "t", "F"},
                                                                  {"zr", "x", "F"},
                                                                  {"zr", "d", "F", "*.WAV"},
                                                                  {"zr", "a", "-c0", "F", "NOTHING"}}) {
        int status = runIn(args);
        if (status < 0 || status > 2) std::abort();
    }
    emptyScratch();
    if (fchdir(gHome) != 0) std::abort();
    return 0;
}
