#pragma once

// The stand-in hub of the download benchmarks in a child process forked
// before anything else, so the benchmark process's CPU time and memory are
// the client's alone; with a throwaway CA that the client trusts through
// SSL_CERT_FILE.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/unique_fd.h"
#include "tests/support/model_hub_standin.h"
#include "tests/support/temp_home.h"

namespace cvbench {

// The hub serving what `serve` adds, until the parent closes the pipe (at
// its exit). -1 when it did not start; `port` is 0 then.
inline pid_t StartHubProcess(const cvtest::TestPki& pki,
                             const std::function<void(cvtest::ModelHubStandin&)>& serve, int* port) {
    platform::UniqueFd portRead, portWrite, holdRead, holdWrite;
    if (!platform::MakePipe(portRead, portWrite) || !platform::MakePipe(holdRead, holdWrite)) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        portRead.Reset();
        holdWrite.Reset();
        cvtest::ModelHubStandin hub(pki, 3600 * 1000);
        int served = 0;
        if (hub.Start()) {
            serve(hub);
            served = hub.Port();
        }
        if (::write(portWrite.Get(), &served, sizeof served) != sizeof served) ::_exit(1);
        char byte = 0;
        while (::read(holdRead.Get(), &byte, 1) > 0) {
        }
        hub.Server().Stop();
        ::_exit(0);
    }
    portWrite.Reset();
    holdRead.Reset();
    if (::read(portRead.Get(), port, sizeof *port) != sizeof *port) *port = 0;
    // The write end stays open for the parent's life: closing it stops the hub.
    holdWrite.Release();
    return pid;
}

// A hub child with its CA trusted by this process; `run` gets the hub's
// base address and the CA file, and its result is main's.
inline int RunWithHubProcess(
    const std::function<void(cvtest::ModelHubStandin&)>& serve,
    const std::function<int(const std::string& baseUrl, const std::string& caFile)>& run) {
    ::signal(SIGPIPE, SIG_IGN);
    cvtest::TempDir pkiDir;
    cvtest::TestPki pki;
    std::string error;
    if (!cvtest::MakeTestPki(pkiDir.Path(), &pki, &error)) {
        std::fprintf(stderr, "test PKI: %s\n", error.c_str());
        return 2;
    }
    int port = 0;
    const pid_t hub = StartHubProcess(pki, serve, &port);
    if (hub <= 0 || port == 0) {
        std::fprintf(stderr, "the hub stand-in did not start\n");
        return 2;
    }
    ::setenv("SSL_CERT_FILE", pki.caFile.c_str(), 1);
    ::unsetenv("CORVANTIS_INSECURE_TLS");
    const int rc = run("https://127.0.0.1:" + std::to_string(port), pki.caFile);
    ::kill(hub, SIGTERM);
    ::waitpid(hub, nullptr, 0);
    return rc;
}

}  // namespace cvbench
