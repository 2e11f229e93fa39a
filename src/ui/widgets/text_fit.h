#pragma once

#include <QFont>
#include <QString>

class QLineEdit;

namespace tervalis {

/// The pixels a line edit has for its text: its contents rectangle less the frame, the text
/// margins and the two pixels QLineEdit keeps on either side of the text.
int LineEditTextRoom(const QLineEdit& box);

/// The largest font, base or smaller, in which text fits within room pixels: base, then a
/// condensed cut of base, then the condensed cut at smaller sizes.
QFont FontToFit(const QString& text, const QFont& base, int room);

/// Shows text whole in box: the box takes the font FontToFit chooses within its room, so a text
/// wider than the box gets a smaller font instead of losing characters at one end.
void SetWholeText(QLineEdit* box, const QString& text, const QFont& base);

}  // namespace tervalis
