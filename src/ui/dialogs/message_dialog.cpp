/*
 * Shows a modal QMessageBox with one OK button and returns when it closes.
 */
#include "ui/message_dialog.h"

namespace tervalis {

void QtMessageDialog::Show(QWidget* parent, const QString& text, const QString& title,
                           QMessageBox::Icon icon) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace tervalis
