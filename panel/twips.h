#pragma once

#include <QRect>

namespace panel {

// Window and control rectangles are laid out in twips (1/1440 inch). At 96
// dots per inch 15 twips make one device-independent pixel; Qt's high-DPI
// scaling maps those pixels onto the screen.
inline constexpr int kTwipsPerPixel = 15;

// Twips to device-independent pixels, rounded to the nearest pixel.
constexpr int Px(int twips) {
  return (twips >= 0 ? twips + kTwipsPerPixel / 2 : twips - kTwipsPerPixel / 2) / kTwipsPerPixel;
}

constexpr QRect TwipsRect(int left, int top, int width, int height) {
  return QRect(Px(left), Px(top), Px(width), Px(height));
}

}  // namespace panel
