/*
 * Puts a dialog field and its red problem label in one margin-free row and shows or clears the
 * problem text, moving the focus to the field at fault.
 */
#include "ui/field_problem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace tervalis {

QWidget* WithProblem(QWidget* field, QLabel* problem, QWidget* parent, int field_chars) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // The minimum width is the pixel width of '0' times field_chars, so 18 by default. The stretch
  // of 1 gives the field all the spare room.
  field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QLatin1Char('0')) * field_chars);
  layout->addWidget(field, 1);
  layout->addWidget(problem);
  problem->setStyleSheet(QStringLiteral("color: #c00000"));
  problem->setVisible(false);
  return row;
}

void HideProblem(QLabel* label) {
  label->clear();
  label->setVisible(false);
}

void ShowProblem(QLabel* label, QWidget* field, const QString& problem) {
  label->setText(problem);
  label->setVisible(true);
  field->setFocus();
}

}  // namespace tervalis
