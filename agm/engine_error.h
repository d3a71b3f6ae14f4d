// Errors that stop a Noxel-2M run whose numbers can no longer be trusted: a
// spill file changed between its save and its load, a Newton iteration that
// does not converge within its pass limit, a product coefficient that no
// operands of the register format can give, a selector index outside -1..4.
//
// EComputationError derives from std::runtime_error as the platform's
// EInOutError does: the window's default error box shows what() like any
// other exception that leaves the click handler, and a headless run prints it.
#pragma once

#include <stdexcept>
#include <string>

namespace agm {

class EComputationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace agm
