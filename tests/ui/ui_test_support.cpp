#include "ui_test_support.h"

#include <QFile>
#include <QLineEdit>

#include "model/channel_slot.h"

namespace tervalis::test {

QString WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  return path;
}

void RecordingForm::Record(const std::string& what) {
  std::string highlighted = "none";
  for (int s = 0; s < kSlotCount; ++s) {
    QLineEdit* box = Text1(s);
    if (box != nullptr && box->palette().color(QPalette::Base) == QColor(255, 255, 192)) {
      highlighted = std::to_string(s);
    }
  }
  calls.push_back(what + " [" + Text2()->text().toStdString() + "] hl " + highlighted);
}

}  // namespace tervalis::test
