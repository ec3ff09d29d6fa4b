/*
 * Turns an ended shell into one exit number, or hands a stuck one to a detached thread that kills
 * its group, waits and frees it.
 */
#include "tools/exec/child_exit.h"

#include <signal.h>

#include <thread>

int TakeShellExitCode(std::unique_ptr<platform::ChildProcess>& child, bool stuck) {
    if (stuck) {
        platform::ChildProcess* left = child.release();
        std::thread([left] {
            left->KillProcessGroup(SIGKILL);
            left->Wait(-1);
            delete left;
        }).detach();
        return -1;
    }
    if (child->Exited()) return child->ExitCode();
    // Signal 9 gives 137.
    if (child->Signaled()) return 128 + child->TermSignal();
    return -1;
}
