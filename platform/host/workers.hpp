// Work spread over a few threads for the moments a run does much of one thing at once:
// reading its tables, laying out its result files.
#pragma once

#include <cstddef>
#include <functional>

namespace host {

// Calls job(i) for every i in [0, count), handing the indices out in order to up to
// `workers` threads, the calling one among them; fewer are used when no more can be
// started. `job` must not throw: a job that can fail keeps its failure for its caller.
void for_each_on_workers(size_t count, size_t workers, const std::function<void(size_t)>& job);

// As for_each_on_workers, for jobs that may throw: every job runs, and when all have
// ended the failure of the lowest index is thrown, the one that calling the jobs in order
// would have met first among them.
void for_each_on_workers_rethrowing(size_t count, size_t workers, const std::function<void(size_t)>& job);

// Up to `most` workers, no more than the machine has cores, and at least one.
size_t usable_workers(size_t most);

}  // namespace host
