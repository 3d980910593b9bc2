#pragma once

#include "solver/tape/tape.h"

namespace solver {

// Fills each element's Element::internals from the tape's settled nodes,
// operands and elements: the element's nonlinear nodes, its internal
// variables and their gradients. `used` is set where there are fewer
// internal variables than variables, so that sweeping them is cheaper.
void find_element_internals(Tape& tape);

}  // namespace solver
