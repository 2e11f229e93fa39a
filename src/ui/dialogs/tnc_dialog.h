#pragma once

#include <QDialog>
#include <QString>
#include <optional>

#include "live/tnc_source.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tervalis {

/// The "Connect to TNC" dialog: a TCP host and port, or a serial device and baud rate.
class TncDialog {
 public:
  virtual ~TncDialog() = default;
  /// Asks for a source, starting from current; nothing when the user cancels.
  virtual std::optional<TncSource> Ask(QWidget* parent, const TncSource& current) = 0;
};

/// The toolkit's dialog.
class QtTncDialog : public TncDialog {
 public:
  std::optional<TncSource> Ask(QWidget* parent, const TncSource& current) override;
};

/// The window of the "Connect to TNC" dialog and the checks OK runs before it closes. A whole
/// source pasted into the host or the device field ("tcp://127.0.0.1:8001",
/// "serial:///dev/ttyUSB0?baud=9600") is split into the fields. An empty host or device, a port
/// outside 1 to 65535, a baud rate outside 50 to 4000000, or a host or device with a scheme or
/// characters no host or device has, is named in red beside its field and OK does nothing until
/// it is fixed. OK is the default button; Escape cancels.
class TncForm : public QDialog {
 public:
  TncForm(QWidget* parent, const TncSource& current);

  /// What the fields say: the source, or the first problem (also shown beside its field, which
  /// takes the focus).
  struct Check {
    std::optional<TncSource> source;
    QString problem;
  };
  /// Splits a pasted source into the fields, then checks the fields of the chosen kind.
  Check Validate();
  /// The source OK accepted; nothing before that.
  const std::optional<TncSource>& Accepted() const { return accepted_; }

 private:
  /// Moves a whole source typed into field into the fields it names; false when the field holds
  /// none (its text then stays, for the checks to name).
  bool SplitSource(QLineEdit* field);
  void OkClicked();

  QRadioButton* tcp_;
  QLineEdit* host_;
  QLabel* host_problem_;
  QLineEdit* port_;
  QLabel* port_problem_;
  QRadioButton* serial_;
  QLineEdit* device_;
  QLabel* device_problem_;
  QComboBox* baud_;
  QLabel* baud_problem_;
  QPushButton* ok_;
  std::optional<TncSource> accepted_;
};

}  // namespace tervalis
