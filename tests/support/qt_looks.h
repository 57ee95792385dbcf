// Reading the Qt tests' pictures: a dark desktop's palette, and how a piece
// of a picture reads (its background and how dark its text is).
#pragma once
#include <QColor>
#include <QImage>
#include <QPalette>
#include <algorithm>
#include <map>
#include <vector>

#include "framework/types.h"

namespace qt_looks {

// A dark desktop's palette, in every role and group: light text, dark faces.
inline QPalette DarkPalette() {
  QPalette p;
  const QColor text(238, 238, 236), face(53, 53, 53), base(45, 45, 45), grey(146, 149, 149);
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = g == QPalette::Disabled;
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                  QPalette::BrightText, QPalette::HighlightedText, QPalette::ToolTipText,
                                  QPalette::PlaceholderText})
      p.setColor(g, r, off ? grey : text);
    for (QPalette::ColorRole r : {QPalette::Window, QPalette::Button, QPalette::Light, QPalette::Midlight,
                                  QPalette::Mid, QPalette::Dark, QPalette::Shadow, QPalette::ToolTipBase})
      p.setColor(g, r, face);
    p.setColor(g, QPalette::Base, base);
    p.setColor(g, QPalette::AlternateBase, base);
    p.setColor(g, QPalette::Highlight, QColor(21, 83, 158));
  }
  return p;
}

inline int Gray(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

// How a piece of the picture reads: its most common colour (the background
// of a flat control), the median grey level (of a shaded one) and the grey
// level of its darkest pixel (its text, as the text is dark).
struct Look {
  COLORREF background = 0;
  int median = 0;
  int darkest = 255;
};
inline Look LookOf(const QImage& img) {
  std::map<QRgb, int> counts;
  std::vector<int> grays;
  Look look;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y) | 0xFF000000u;
      ++counts[c];
      grays.push_back(Gray(c));
      look.darkest = std::min(look.darkest, Gray(c));
    }
  if (!grays.empty()) {
    std::nth_element(grays.begin(), grays.begin() + grays.size() / 2, grays.end());
    look.median = grays[grays.size() / 2];
  }
  auto most = std::max_element(counts.begin(), counts.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most != counts.end()) look.background = RGB(qRed(most->first), qGreen(most->first), qBlue(most->first));
  return look;
}
}  // namespace qt_looks
