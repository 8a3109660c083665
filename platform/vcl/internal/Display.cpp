#include "platform/vcl/internal/Display.h"

#include <QApplication>

#include <cstdlib>
#include <string_view>

#include "platform/vcl/Application.h"
#include "platform/vcl/SysUtils.h"

namespace vcl {
namespace {

std::string displayProblem;

}  // namespace

bool StartsOnX(int argc, char** argv) {
  std::string platform;
  if (const char* env = std::getenv("QT_QPA_PLATFORM")) platform = env;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "-platform") platform = argv[i + 1];
  platform = platform.substr(0, platform.find_first_of(";:"));
  return platform.empty() || platform == "xcb";
}

void SetDisplayProblem(std::string problem) { displayProblem = std::move(problem); }
const std::string& DisplayProblem() noexcept { return displayProblem; }

void RequireDisplay() {
  if (QApplication::instance()) return;
  throw Exception(Application && !displayProblem.empty() ? displayProblem : "No application to make windows in");
}

}  // namespace vcl
