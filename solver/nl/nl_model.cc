#include "solver/nl/nl_model.h"

#include <algorithm>

namespace solver {

namespace {

// Marks the last `integers` of the `size` variables from `first` on.
void mark_last(std::vector<bool>& flags, int first, int size, int integers) {
  integers = std::clamp(integers, 0, std::max(size, 0));
  for (int j = first + size - integers; j < first + size; ++j) {
    if (j >= 0 && j < static_cast<int>(flags.size())) flags[j] = true;
  }
}

}  // namespace

std::vector<bool> integer_variables(const NlHeader& h) {
  std::vector<bool> flags(std::max(h.n_var, 0), false);
  // The nonlinear variables come first: those in both objectives and
  // constraints, then those only in constraints (up to nlvc), then those only
  // in objectives, from nlvc up to max(nlvc, nlvo). nlvo counts from 0 too, so
  // it spans the constraints-only block whenever objectives-only ones follow.
  int both = h.nlvb;
  int constraints_only = std::max(h.nlvc - h.nlvb, 0);
  int objectives_only = std::max(h.nlvo - h.nlvc, 0);
  mark_last(flags, 0, both, h.nlvbi);
  mark_last(flags, both, constraints_only, h.nlvci);
  mark_last(flags, both + constraints_only, objectives_only, h.nlvoi);
  // The binary and then the integer linear variables close the list.
  mark_last(flags, h.n_var - h.niv - h.nbv, h.nbv + h.niv, h.nbv + h.niv);
  return flags;
}

}  // namespace solver
