#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace tervalis {

/// A dialog's field with its problem label beside it, in red and hidden while there is none. The
/// field is kept at least field_chars digits wide, also while a problem stands beside it.
QWidget* WithProblem(QWidget* field, QLabel* problem, QWidget* parent, int field_chars = 18);

/// Clears and hides a problem label.
void HideProblem(QLabel* label);

/// Names problem in label, shows it and gives field the focus.
void ShowProblem(QLabel* label, QWidget* field, const QString& problem);

}  // namespace tervalis
