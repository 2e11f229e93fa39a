#include "ui/tnc_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

namespace tervalis {

std::optional<TncSource> QtTncDialog::Ask(QWidget* parent, const TncSource& current) {
  QDialog dialog(parent);
  dialog.setObjectName("TncDialog");
  dialog.setWindowTitle("Connect to TNC");
  auto* form = new QFormLayout(&dialog);

  auto* tcp = new QRadioButton("KISS over TCP", &dialog);
  tcp->setObjectName("TncTcp");
  auto* host = new QLineEdit(&dialog);
  host->setObjectName("TncHost");
  auto* port = new QSpinBox(&dialog);
  port->setObjectName("TncPort");
  port->setRange(1, 65535);
  auto* serial = new QRadioButton("KISS over a serial line", &dialog);
  serial->setObjectName("TncSerial");
  auto* device = new QLineEdit(&dialog);
  device->setObjectName("TncDevice");
  auto* baud = new QComboBox(&dialog);
  baud->setObjectName("TncBaud");
  baud->setEditable(true);
  for (const char* rate : {"1200", "4800", "9600", "19200", "38400", "57600", "115200"}) {
    baud->addItem(rate);
  }

  const bool is_serial = current.kind == TncSource::Kind::kSerial;
  (is_serial ? serial : tcp)->setChecked(true);
  host->setText(is_serial || current.host_or_device.empty()
                    ? QStringLiteral("127.0.0.1")
                    : QString::fromStdString(current.host_or_device));
  port->setValue(!is_serial && current.port != 0 ? current.port : kDefaultKissPort);
  device->setText(is_serial ? QString::fromStdString(current.host_or_device)
                            : QStringLiteral("/dev/ttyUSB0"));
  baud->setCurrentText(QString::number(is_serial ? current.baud : kDefaultSerialBaud));

  form->addRow(tcp);
  form->addRow("Host", host);
  form->addRow("Port", port);
  form->addRow(serial);
  form->addRow("Device", device);
  form->addRow("Baud rate", baud);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  form->addRow(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

  while (dialog.exec() == QDialog::Accepted) {
    TncSource source;
    if (tcp->isChecked()) {
      source.kind = TncSource::Kind::kTcp;
      source.host_or_device = host->text().trimmed().toStdString();
      source.port = static_cast<uint16_t>(port->value());
    } else {
      bool ok = false;
      const uint32_t rate = baud->currentText().toUInt(&ok);
      source.kind = TncSource::Kind::kSerial;
      source.host_or_device = device->text().trimmed().toStdString();
      source.baud = ok && rate > 0 ? rate : kDefaultSerialBaud;
    }
    // The source goes through the same parser as conf.ini, so what is accepted can be stored.
    if (!source.host_or_device.empty() && ParseTncSource(source.Uri())) return source;
  }
  return std::nullopt;
}

}  // namespace tervalis
