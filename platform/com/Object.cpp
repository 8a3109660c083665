// SPDX-License-Identifier: MIT
#include "platform/com/Object.h"

namespace com {

namespace {
// Counts live Object<> instances across the process; being atomic, it accepts updates from several
// threads at once.
std::atomic<long> g_liveObjects{0};
}

long LiveObjectCount() noexcept { return g_liveObjects.load(); }
void NoteObjectCreated() noexcept { ++g_liveObjects; }
void NoteObjectDestroyed() noexcept { --g_liveObjects; }

}  // namespace com
