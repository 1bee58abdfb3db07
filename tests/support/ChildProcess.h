/*
 * Starts a program with posix_spawn, watches it without blocking and ends it when its owner goes
 * out of scope. poll() reaps the process and records its exit, and stop() relies on that to know
 * whether a signal is still needed. A Child serves one start, as exited is never cleared.
 */
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace feedback::test
{
// Waits for a condition, polling; gives up after the limit (a hang guard, not a timing
// requirement).
inline bool waitFor(const std::function<bool()>& done, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so it runs at least once even with a limit of
    // zero.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A child process with extra environment variables and its output in a file; stopped, if
// it is still running, when it goes.
struct Child
{
    pid_t pid = -1;
    // Raw waitpid status, to be read with WIFEXITED and its relatives.
    int status = 0;
    bool exited = false;

    Child() = default;
    // A copy would signal and reap the same pid a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::filesystem::path& log)
    {
        // The extra variables go first, so a lookup that takes the first match prefers them to
        // inherited ones.
        std::vector<std::string> environment = env;
        for (char** e = environ; *e != nullptr; ++e)
            environment.emplace_back(*e);
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Pointers are taken only once environment is complete, since growing it could move the
        // strings.
        for (const auto& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Must follow the open, so that stderr joins stdout in the log.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }

    bool poll()
    {
        // Once reaped, the pid may be reused, so it is not waited for again.
        if (!exited && pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        return exited;
    }

    void stop()
    {
        if (pid > 0 && !poll())
        {
            kill(pid, SIGTERM);
            if (!waitFor([this] { return poll(); }, 10.0))
            {
                kill(pid, SIGKILL);
                // SIGKILL cannot be caught, so this wait blocks without a limit.
                waitpid(pid, &status, 0);
                exited = true;
            }
        }
    }

    ~Child() { stop(); }
};
} // namespace feedback::test
