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
ProcessResult runProcess(const std::string& dir, const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& env);

}  // namespace zrtest
