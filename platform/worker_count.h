#pragma once

// Detached worker threads outlive the code that started them; the process
// must not tear the toolkit down under them. Each worker holds a WorkerScope
// for its whole life, and exit paths wait for the count to reach zero.

namespace platform {

class WorkerScope {
public:
    WorkerScope();
    ~WorkerScope();
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;
};

int LiveWorkers();

// Waits up to `timeoutMs` for every worker to end (plus a short grace for the
// thread library's own exit path). True when none is left.
bool WaitForWorkers(int timeoutMs);

}  // namespace platform
