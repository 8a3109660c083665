// SPDX-License-Identifier: MIT
// The last step of the kernel tests' init: power the User-Mode Linux kernel
// off so that it exits at once. Without this, init ending would panic the
// kernel instead.
#include <sys/reboot.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main() {
  // Whatever the command wrote through hostfs must reach the host first.
  sync();
  reboot(RB_POWER_OFF);
  std::fprintf(stderr, "poweroff: reboot(RB_POWER_OFF) failed: %s\n", std::strerror(errno));
  return 1;
}
