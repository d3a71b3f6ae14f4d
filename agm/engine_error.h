// Errors that stop a Noxel-2M run whose numbers can no longer be trusted: a
// spill file changed between its save and its load, a Newton iteration that
// does not converge within its pass limit, a product coefficient that no
// operands of the register format can give, a selector index outside -1..4.
//
// EComputationError is the platform's translatable error: the window's
// default error box shows its text in the user's language like any other
// exception that leaves the click handler, and a headless run prints
// what() (the Japanese source text).  Its texts are marked where thrown:
// QT_TRANSLATE_NOOP("EngineError", ...).
#pragma once

#include "platform/translatable_error.h"

namespace agm {

class EComputationError : public platform::ETranslatableError {
 public:
  using platform::ETranslatableError::ETranslatableError;
};

}  // namespace agm
