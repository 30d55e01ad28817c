// Runs a program as a child process on Windows: arguments quoted for the
// child's command line parser, standard input from bytes, output and error
// collected through files (large outputs cannot block), extra environment
// entries ("NAME=value") added, and the child's exit status.
#pragma once

#include <string>
#include <vector>

namespace zrtest {

struct ProcessResult {
    int status = -1;
    std::string out, err;
};
ProcessResult runProcess(const std::string& dir, const std::vector<std::string>& argv,
                         const std::string& input, const std::vector<std::string>& env);

// The same in two steps, for a test that acts while the child runs. The
// child shares the console; with ownGroup it leads a process group of its
// own, which a Ctrl-Break can be sent to.
struct Child {
    void* process = nullptr;  // the process HANDLE; null when it did not start
    unsigned long id = 0;     // its process id (and group id, with ownGroup)
    void* streams[3] = {};
    std::string names[3];  // input, output, error
};
Child startProcess(const std::string& dir, const std::vector<std::string>& argv,
                   const std::string& input, const std::vector<std::string>& env = {},
                   bool ownGroup = false);
ProcessResult finishProcess(Child& child);

}  // namespace zrtest
