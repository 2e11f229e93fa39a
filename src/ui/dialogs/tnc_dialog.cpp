/*
 * Implements the "Connect to TNC" form. The constructor builds the fields and fills them from the
 * current source, with defaults for the kind not in use. A whole source typed into the host or
 * device field is split into the fields when that field is left, and again at the start of
 * Validate. Validate checks only the fields of the chosen kind, then makes sure the source reads
 * back from its own URI. OkClicked closes the dialog only when Validate returned a source, and
 * QtTncDialog::Ask runs the form modally and returns what it accepted.
 */
#include "ui/tnc_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <string>
#include <utility>

#include "ui/field_problem.h"

namespace tervalis {

namespace {

constexpr uint32_t kLowestBaud = 50;
constexpr uint32_t kHighestBaud = 4'000'000;

// A whole number from first to last, written in decimal digits alone: "99999" is no port, and
// is never cut to "9999".
std::optional<uint32_t> Number(const QString& text, uint32_t first, uint32_t last) {
  // Ten digits at most, so the uint64_t sum below cannot overflow: the largest is 9999999999. An
  // empty text has no number.
  if (text.isEmpty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (const QChar c : text) {
    // Signs, spaces and any other character refuse the whole text rather than ending the number
    // early.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c.unicode() - '0');
  }
  // The whole value is compared, so "99999" against 1 to 65535 gives nothing instead of a port.
  if (value < first || value > last) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Why a whole source typed into a field was not split: the parser's reason. Empty for text
// that is no such source.
std::string PastedSourceProblem(const QString& text) {
  std::string problem;
  // Only texts with a known scheme get a reason; for anything else the field's own host or device
  // check names the problem.
  if (text.startsWith(QStringLiteral("tcp://")) || text.startsWith(QStringLiteral("serial://"))) {
    ParseTncSource(text.toStdString(), &problem);
  }
  return problem;
}

}  // namespace

TncForm::TncForm(QWidget* parent, const TncSource& current) : QDialog(parent) {
  setObjectName("TncDialog");
  setWindowTitle("Connect to TNC");
  auto* form = new QFormLayout(this);

  tcp_ = new QRadioButton("KISS over TCP", this);
  tcp_->setObjectName("TncTcp");
  host_ = new QLineEdit(this);
  host_->setObjectName("TncHost");
  host_problem_ = new QLabel(this);
  host_problem_->setObjectName("TncHostProblem");
  port_ = new QLineEdit(this);
  port_->setObjectName("TncPort");
  port_problem_ = new QLabel(this);
  port_problem_->setObjectName("TncPortProblem");
  serial_ = new QRadioButton("KISS over a serial line", this);
  serial_->setObjectName("TncSerial");
  device_ = new QLineEdit(this);
  device_->setObjectName("TncDevice");
  device_problem_ = new QLabel(this);
  device_problem_->setObjectName("TncDeviceProblem");
  baud_ = new QComboBox(this);
  baud_->setObjectName("TncBaud");
  // Editable so any rate can be typed; this is also what gives the combo box the line edit wired
  // up below.
  baud_->setEditable(true);
  for (const char* rate : {"1200", "4800", "9600", "19200", "38400", "57600", "115200"}) {
    baud_->addItem(rate);
  }
  baud_problem_ = new QLabel(this);
  baud_problem_->setObjectName("TncBaudProblem");

  const bool is_serial = current.kind == TncSource::Kind::kSerial;
  (is_serial ? serial_ : tcp_)->setChecked(true);
  // The TCP fields keep sensible defaults when the current source is serial, so switching kind in
  // the dialog starts from usable values, and the same holds the other way for the device and baud
  // rate.
  host_->setText(is_serial || current.host_or_device.empty()
                     ? QStringLiteral("127.0.0.1")
                     : QString::fromStdString(current.host_or_device));
  port_->setText(
      QString::number(!is_serial && current.port != 0 ? current.port : kDefaultKissPort));
  device_->setText(is_serial ? QString::fromStdString(current.host_or_device)
                             : QStringLiteral("/dev/ttyUSB0"));
  baud_->setCurrentText(QString::number(is_serial ? current.baud : kDefaultSerialBaud));

  form->addRow(tcp_);
  form->addRow("Host", WithProblem(host_, host_problem_, this));
  form->addRow("Port", WithProblem(port_, port_problem_, this));
  form->addRow(serial_);
  form->addRow("Device", WithProblem(device_, device_problem_, this));
  form->addRow("Baud rate", WithProblem(baud_, baud_problem_, this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("TncOk");
  ok_->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("TncCancel");
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &TncForm::OkClicked);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A source pasted into a field is split as soon as the field is left.
  connect(host_, &QLineEdit::editingFinished, this, [this] { SplitSource(host_); });
  connect(device_, &QLineEdit::editingFinished, this, [this] { SplitSource(device_); });
  // A problem goes once its field is edited; OK checks again.
  const std::pair<QLineEdit*, QLabel*> fields[] = {{host_, host_problem_},
                                                   {port_, port_problem_},
                                                   {device_, device_problem_},
                                                   {baud_->lineEdit(), baud_problem_}};
  for (const auto& [field, problem] : fields) {
    // The label is also the connection's context object, so the connection ends with the label.
    connect(field, &QLineEdit::textEdited, problem, [label = problem] { HideProblem(label); });
  }
}

bool TncForm::SplitSource(QLineEdit* field) {
  const QString text = field->text().trimmed();
  // Text without a scheme separator is left as it is, without calling the parser.
  if (!text.contains(QStringLiteral("://"))) return false;
  const std::optional<TncSource> source = ParseTncSource(text.toStdString());
  if (!source) return false;
  // A split can change both kinds' fields and the chosen kind, so every earlier problem is
  // cleared.
  for (QLabel* label : {host_problem_, port_problem_, device_problem_, baud_problem_}) {
    HideProblem(label);
  }
  if (source->kind == TncSource::Kind::kTcp) {
    tcp_->setChecked(true);
    host_->setText(QString::fromStdString(source->host_or_device));
    port_->setText(QString::number(source->port));
  } else {
    serial_->setChecked(true);
    device_->setText(QString::fromStdString(source->host_or_device));
    baud_->setCurrentText(QString::number(source->baud));
  }
  return true;
}

TncForm::Check TncForm::Validate() {
  // Splitting here lets OK take a pasted source even when the field was never left.
  SplitSource(host_);
  SplitSource(device_);
  for (QLabel* label : {host_problem_, port_problem_, device_problem_, baud_problem_}) {
    HideProblem(label);
  }
  Check check;
  TncSource source;
  QLabel* label = nullptr;
  QWidget* field = nullptr;
  if (tcp_->isChecked()) {
    QString host = host_->text().trimmed();
    // An IPv6 address may come in the brackets a source writes it in.
    if (host.size() > 2 && host.startsWith('[') && host.endsWith(']'))
      host = host.mid(1).chopped(1);
    source.kind = TncSource::Kind::kTcp;
    source.host_or_device = host.toStdString();
    const std::optional<uint32_t> port = Number(port_->text().trimmed(), 1, 65535);
    // A text that still holds a scheme is one the parser refused, and its reason is more useful
    // than the host check's.
    std::string problem = PastedSourceProblem(host);
    if (problem.empty()) problem = HostProblem(source.host_or_device);
    if (!problem.empty()) {
      check.problem = QString::fromStdString(problem);
      label = host_problem_;
      field = host_;
    } else if (!port) {
      check.problem = QStringLiteral("the port must be a number from 1 to 65535");
      label = port_problem_;
      field = port_;
    } else {
      // The cast cannot cut the value: Number already limited it to 65535.
      source.port = static_cast<uint16_t>(*port);
    }
  } else {
    source.kind = TncSource::Kind::kSerial;
    source.host_or_device = device_->text().trimmed().toStdString();
    const std::optional<uint32_t> baud =
        Number(baud_->currentText().trimmed(), kLowestBaud, kHighestBaud);
    std::string problem = PastedSourceProblem(device_->text().trimmed());
    if (problem.empty()) problem = DeviceProblem(source.host_or_device);
    if (!problem.empty()) {
      check.problem = QString::fromStdString(problem);
      label = device_problem_;
      field = device_;
    } else if (!baud) {
      check.problem = QStringLiteral("the baud rate must be a number from %1 to %2")
                          .arg(kLowestBaud)
                          .arg(kHighestBaud);
      label = baud_problem_;
      field = baud_;
    } else {
      source.baud = *baud;
    }
  }
  if (check.problem.isEmpty()) {
    // What is accepted is stored in conf.ini: it must read back as the same source.
    std::string problem;
    // A source that passes the field checks can still fail to parse from its own URI; that problem
    // is shown at the address field of the chosen kind.
    const std::optional<TncSource> again = ParseTncSource(source.Uri(), &problem);
    if (!again) {
      check.problem = QString::fromStdString(problem);
      label = tcp_->isChecked() ? host_problem_ : device_problem_;
      field = tcp_->isChecked() ? static_cast<QWidget*>(host_) : device_;
    }
  }
  // Only the first problem is shown; the rest appear once it is fixed and OK is pressed again.
  if (!check.problem.isEmpty()) {
    ShowProblem(label, field, check.problem);
    return check;
  }
  check.source = source;
  return check;
}

void TncForm::OkClicked() {
  Check check = Validate();
  // On a problem the dialog stays open, with the problem shown and its field focused.
  if (!check.source) return;
  accepted_ = std::move(check.source);
  accept();
}

std::optional<TncSource> QtTncDialog::Ask(QWidget* parent, const TncSource& current) {
  TncForm dialog(parent, current);
  // The address field takes the keys first, its text selected, so a pasted address replaces it.
  QLineEdit* first = current.kind == TncSource::Kind::kSerial
                         ? dialog.findChild<QLineEdit*>("TncDevice")
                         : dialog.findChild<QLineEdit*>("TncHost");
  if (first != nullptr) {
    first->setFocus();
    first->selectAll();
  }
  // Cancel, Escape and closing the window all give nothing.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Accepted();
}

}  // namespace tervalis
