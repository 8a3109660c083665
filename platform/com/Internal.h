// SPDX-License-Identifier: MIT
#pragma once
// Links between the runtime's own parts; not for use outside platform/com.

namespace com::internal {

// Called after the process's last apartment has closed: unloads the modules
// that say they can be unloaded.
void UnloadUnusedModules() noexcept;

// Apartments open now, over all threads.
int OpenApartmentCount() noexcept;

}  // namespace com::internal
