// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/FormAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "platform/vcl/internal/FormWindow.h"

namespace vcl {
namespace {

// Gives form windows the accessible role of a window, through a factory registered with Qt once.
QAccessibleInterface* FormAccessible(const QString& className, QObject* object) {
  // FormWindow declares no Q_OBJECT, so Qt knows it as "QWidget"; the cast then tells it from
  // other plain widgets.
  if (className != QLatin1String("QWidget")) return nullptr;
  auto* window = dynamic_cast<FormWindow*>(object);
  return window ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

}  // namespace

void InstallFormAccessibility() {
  [[maybe_unused]] static const bool installed = (QAccessible::installFactory(FormAccessible), true);
}

}  // namespace vcl
