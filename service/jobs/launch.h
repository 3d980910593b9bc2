#pragma once

#include <string>

namespace service {

// "solve-service run-job SCRIPT", which runs a Slurm job's batch script:
// the script's "#!" line names it, so Slurm starts it on the node in the
// job's folder. It replaces itself with the script's words and "stub
// -AMPL", with no shell in between. When that fails, launch.error in the
// folder holds the errno, for the service to read. Returns only on failure,
// with the exit status, 127.
int run_job_script(const std::string& script_path);

// "solve-service run-job --step SCRIPT", the same as a job step: it writes
// step.id ("JOB.STEP NODE", from Slurm's environment) in the job's folder, runs
// the words as a child, ignoring SIGTERM itself so that it outlives the
// solver, and writes solver.end ("exited N" or "signalled N") once the
// solver has ended. Returns the solver's exit status, or 128 + its signal.
// So a step whose solver.end is missing never saw its solver end: its node,
// or its processes, were lost.
int run_job_step(const std::string& script_path);

// What solver.end holds, read; false when it holds neither form.
bool parse_solver_end(const std::string& text, bool* signalled, int* code);

}  // namespace service
