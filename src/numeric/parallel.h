// Worker threads for the transforms and the loops over grid points. Work is
// cut into blocks whose bounds depend on the data only, never on the number
// of threads, and every block is computed the same way whichever thread
// takes it: results are bit for bit those of one thread.
#pragma once

#include <cstdint>
#include <functional>

namespace ssmem::numeric {

// Threads to use; 0 = every core. Takes effect at the next parallel call.
void setthreads(int n);
// The number in force (at least 1).
int getthreads();

// Runs body(b) for b = 0..nblocks-1, spread over the threads; returns when
// all are done. The calling thread takes part. An exception thrown by a
// block is passed on after all blocks have ended.
void parallel(std::int64_t nblocks, const std::function<void(std::int64_t)>& body);

// Blocks of fixed size over 0..n-1: body(begin, end) for each block of
// grain items (the last one shorter).
void parallelrange(std::int64_t n, std::int64_t grain,
                   const std::function<void(std::int64_t, std::int64_t)>& body);

// dst[i] = src[i] for i < n over the threads (arrays of grid size).
void parallelcopy(const float* src, float* dst, std::int64_t n);
// a[i] == b[i] for every i < n, compared over the threads.
bool parallelequal(const std::int32_t* a, const std::int32_t* b, std::int64_t n);

}  // namespace ssmem::numeric
