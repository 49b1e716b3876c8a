// Read-modify-write of registry.json under the registry lock, for the operations that change one
// entry themselves.
#pragma once

#include <functional>

#include "tamsel/core/registry.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::ops::detail {

// Takes the registry lock, reads the registry, lets `change` edit it and writes it back when
// `change` returns true; releases the lock on every path. Errors: "failed to acquire the registry
// lock", "failed to load {}", "failed to write {}" (the registry's path), over the cause.
Status edit_registry(const std::function<bool(core::Registry&)>& change);

}  // namespace tamsel::ops::detail
