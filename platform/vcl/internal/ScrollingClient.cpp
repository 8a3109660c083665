// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/ScrollingClient.h"

#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace vcl {

class ClientArea final : public QWidget {
 public:
  QColor color;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), color);
  }
};

ScrollingClient::ScrollingClient(QWidget& window) : window_(window), area_(new ClientArea) {
  area_->setParent(&window);
}

QWidget* ScrollingClient::Area() const noexcept { return area_; }

void ScrollingClient::SetColor(const QColor& color) {
  area_->color = color;
  area_->update();
}

void ScrollingClient::SetExtent(int right, int bottom) {
  area_->setMinimumSize(right, bottom);
  Fit();
}

void ScrollingClient::Fit() {
  const QSize inside = window_.size();
  if (!scroller_ && window_.isVisible() &&
      (inside.width() < area_->minimumWidth() || inside.height() < area_->minimumHeight()))
    MakeScroller();
  if (!scroller_)
    area_->setGeometry(0, 0, std::max(inside.width(), area_->minimumWidth()),
                       std::max(inside.height(), area_->minimumHeight()));
}

void ScrollingClient::MakeScroller() {
  // Moving the controls hides them for a moment, which would take the
  // focus from the one that has it.
  QWidget* focused = QApplication::focusWidget();
  if (focused && !area_->isAncestorOf(focused)) focused = nullptr;
  auto* layout = new QVBoxLayout(&window_);
  layout->setContentsMargins(0, 0, 0, 0);
  scroller_ = new QScrollArea(&window_);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setFocusPolicy(Qt::NoFocus);
  // The area grows with the window but never below what its controls
  // cover: a smaller window scrolls, and no control moves.
  scroller_->setWidgetResizable(true);
  scroller_->setWidget(area_);
  layout->addWidget(scroller_);
  scroller_->show();
  if (focused) focused->setFocus(Qt::OtherFocusReason);
}

}  // namespace vcl
