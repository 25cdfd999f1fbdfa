#include "shell/output_process.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "viewer/image_output.h"

extern char** environ;

FILE* StartOutputConverter(const char* name, const char* type, void** token, bool* found) {
    *token = nullptr;
    const std::string program = FindProgram("morphix");
    *found = !program.empty();
    if (!*found) return nullptr;
    // Our end is close-on-exec, so later children cannot keep the converter's input open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    std::vector<std::string> args = {program, "-t", type, name};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The writer blocks SIGPIPE while it feeds the pipe; the converter starts with none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        errno = rc;
        return nullptr;
    }
    FILE* stream = fdopen(fds[1], "w");
    if (!stream) {
        int e = errno;
        close(fds[1]);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = e;
        return nullptr;
    }
    *token = reinterpret_cast<void*>(static_cast<intptr_t>(pid));
    return stream;
}

bool FinishOutputConverter(void* token) {
    pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(token));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void InstallOutputConverter() {
    OutputConverter converter;
    converter.start = StartOutputConverter;
    converter.finish = FinishOutputConverter;
    SetOutputConverter(converter);
}
