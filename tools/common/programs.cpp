/*
 * Looks for a program beside the running executable, then along PATH, and replaces the current
 * process with it. The search yields a path containing a slash, so execv needs no lookup of its
 * own.
 */
#include "programs.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace pixmo::tools {

std::string selfDirectory() {
    char buf[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

namespace {
bool runnable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }
}  // namespace

std::string findProgram(const std::string& name) {
    std::string dir = selfDirectory();
    if (!dir.empty() && runnable(dir + "/" + name)) return dir + "/" + name;
    const char* path = getenv("PATH");
    if (!path) return {};
    std::string list(path);
    size_t start = 0;
    // An entry ending at the end of the list moves `start` past size(), which ends the loop:
    // "/a:/b" gives 0, 3, 6.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/' && runnable(entry + "/" + name)) return entry + "/" + name;
        start = end + 1;
    }
    return {};
}

void execProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
}

}  // namespace pixmo::tools
