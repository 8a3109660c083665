// SPDX-License-Identifier: MIT
// The same window made with Qt Widgets alone: thirteen widgets at the same
// places, with the same fonts, colours and icons, and nothing between the
// program and Qt. Start-up and memory of the real program are measured
// against this.
#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <tuple>

namespace {

constexpr auto kFamily = "Liberation Sans";

QFont PixelFont(int pixels, bool bold) {
  QFont font(QString::fromLatin1(kFamily));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

template <typename Widget>
Widget* Place(QWidget* parent, int left, int top, int width, int height) {
  auto* widget = new Widget(parent);
  widget->setGeometry(left, top, width, height);
  return widget;
}

QLabel* Label(QWidget* parent, const char* text, int left, int top, int width, int height) {
  auto* label = Place<QLabel>(parent, left, top, width, height);
  label->setText(QString::fromLatin1(text));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

void Fill(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

void TextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

// A 16-colour picture stands in for each icon: drawn, not decoded.
QPixmap Picture(int size, const QColor& face) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.fillRect(size / 6, size / 8, size * 2 / 3, size * 3 / 4, face);
  painter.setPen(Qt::black);
  painter.drawRect(size / 6, size / 8, size * 2 / 3 - 1, size * 3 / 4 - 1);
  return pixmap;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(Picture(32, QColor(0, 128, 128))));

  QWidget window;
  window.setWindowTitle(QStringLiteral("Easy Paced Mode Tessmir Example"));
  window.setFont(PixelFont(11, false));
  window.move(312, 132);
  window.resize(418, 409);
  Fill(&window, QColor(0, 128, 128));

  auto* value = Label(&window, "", 264, 96, 41, 17);
  Fill(value, window.palette().color(QPalette::HighlightedText));

  // These three are sized to their text, as the design asks: measured
  // before the window is shown, as a layout would measure them.
  auto* vendor = Label(&window, " VENDRIAX ", 24, 8, 97, 20);
  vendor->setFont(PixelFont(16, true));
  Fill(vendor, Qt::red);
  TextColor(vendor, Qt::white);
  vendor->adjustSize();

  for (auto [text, left, top, width] :
       {std::tuple{"Device Number : ", 248, 32, 100}, std::tuple{"Analog Chan 0 Data: ", 256, 128, 123}}) {
    auto* caption = Label(&window, text, left, top, width, 13);
    caption->setFont(PixelFont(11, true));
    TextColor(caption, Qt::white);
    caption->adjustSize();
  }

  auto* status = Label(&window, "lblStatus", 56, 208, 185, 25);
  Fill(status, Qt::white);

  Place<QWidget>(&window, 8, 48, 32, 32);
  auto* init = Place<QPushButton>(&window, 64, 48, 177, 25);
  init->setText(QStringLiteral("Open Driver and Init Hardware"));
  auto* readDi = Place<QPushButton>(&window, 64, 96, 177, 25);
  readDi->setText(QStringLiteral("Read DI Chan 0"));
  readDi->setEnabled(false);
  Place<QWidget>(&window, 8, 88, 32, 32);
  auto* readAi = Place<QPushButton>(&window, 64, 144, 177, 25);
  readAi->setText(QStringLiteral("Acquire Buffer of AI"));
  readAi->setEnabled(false);

  Place<QListWidget>(&window, 264, 144, 73, 161);

  auto* devices = Place<QComboBox>(&window, 264, 48, 49, 21);
  devices->setEditable(true);
  for (const char* number : {"0", "1", "2", "3", "4", "5"}) devices->addItem(QString::fromLatin1(number));
  devices->setCurrentIndex(0);

  auto* close = Place<QPushButton>(&window, 328, 336, 65, 33);
  close->setText(QStringLiteral("&Close"));
  close->setIcon(QIcon(Picture(18, Qt::darkYellow)));
  QObject::connect(close, &QPushButton::clicked, &window, &QWidget::close);

  window.show();
  init->setFocus();
  return app.exec();
}
