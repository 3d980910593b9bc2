#pragma once

#include <string>

// The BLAS that MUMPS's factorisations run on, as the loader found it: the
// system's choice (Debian's alternative for libblas.so.3), not ours.

namespace solver {

// Which BLAS the process has, such as "OpenBLAS 0.3.21 (serial),
// /usr/lib/x86_64-linux-gnu/openblas-serial/libblas.so.3", "OpenBLAS
// 0.3.21 (threads, 1 thread), ..." or "reference
// BLAS, /usr/lib/x86_64-linux-gnu/blas/libblas.so.3.11.0": named by the
// file that holds dgemm_, and by OpenBLAS's own configuration when it is
// OpenBLAS.
std::string blas_description();

// A threaded OpenBLAS is held to one thread: each job of the service has
// one CPU slot, and BLAS threads on top of every job's would oversubscribe
// the machine. Nothing changes with a serial or the reference BLAS.
void hold_blas_to_one_thread();

}  // namespace solver
