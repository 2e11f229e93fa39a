#pragma once

#include <QObject>

class QAbstractButton;
class QButtonGroup;

namespace tervalis {

/// Arrow keys among the option buttons of a group, as the user sees them: only among the buttons
/// on the focused button's own page (the tab on screen), Up and Down within its column, Left and
/// Right to the nearest button of the next column. The button reached takes the focus and is
/// clicked, as if the user had clicked it. At an edge the key does nothing.
class OptionArrowKeys : public QObject {
  Q_OBJECT

 public:
  /// Handles the arrow keys of every button the group holds now; owned by the group.
  explicit OptionArrowKeys(QButtonGroup* group);

  /// The button that key reaches from `from` among the group's buttons, or nullptr.
  static QAbstractButton* Neighbour(const QButtonGroup& group, const QAbstractButton& from,
                                    int key);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QButtonGroup* group_;
};

}  // namespace tervalis
