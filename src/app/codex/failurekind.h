#pragma once

// failureKind lives in core; this header stays until the session service's files include
// <core/failurekind.h> themselves.
#include <core/failurekind.h>
