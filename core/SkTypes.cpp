#include "core/SkTypes.h"

namespace skcomm {

// Defined here so that the exception's type information lives in the library once.
ESkCommError::~ESkCommError() = default;

}  // namespace skcomm
