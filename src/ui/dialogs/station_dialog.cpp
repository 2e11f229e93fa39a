/*
 * Reads, edits and writes back the station's conf.ini settings. StationKeys::FromSettings reads
 * the keys with empty defaults and servers added once each, and ConfIniLines writes them out
 * again, blanking whichever position form is not in use. StationForm shows the keys in a form,
 * keeping the enabled fields, the locator centre and the Add button in step with what is typed. On
 * OK, Validate() checks the fields in the order they stand, names the first problem beside its
 * field, and lets the dialog close only when none remains. QtStationDialog::Ask runs the form
 * modally and returns the accepted keys, or nullopt on cancel.
 */
#include "ui/station_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "config/station.h"
#include "ui/field_problem.h"

namespace tervalis {

namespace {

// Lines a server list shows without scrolling.
constexpr int kServerLines = 4;

// Only leading and trailing white space is trimmed; white space inside the text is kept.
std::string Trimmed(const QLineEdit* field) { return field->text().trimmed().toStdString(); }

// The separator goes only between parts: an empty list gives an empty string, and one part gives
// itself.
std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// A linear search keeps the first occurrence and its order, and later duplicates are dropped.
void AddOnce(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// "52.5208° N, 13.3750° E": a position as a station reads it.
QString DegreesText(double latitude, double longitude) {
  // Latitude -33.5, longitude 151.25 gives "33.5000° S, 151.2500° E". Zero counts as N or E.
  return QStringLiteral("%1° %2, %3° %4")
      .arg(std::fabs(latitude), 0, 'f', 4)
      .arg(latitude < 0 ? QLatin1Char('S') : QLatin1Char('N'))
      .arg(std::fabs(longitude), 0, 'f', 4)
      .arg(longitude < 0 ? QLatin1Char('W') : QLatin1Char('E'));
}

}  // namespace

StationKeys StationKeys::FromSettings(const ConfIniSettings& settings) {
  StationKeys keys;
  keys.callsign = settings.callsign.value_or("");
  keys.latitude = settings.latitude.value_or("");
  keys.longitude = settings.longitude.value_or("");
  keys.locator = settings.locator.value_or("");
  // The locator counts only when both degree fields are empty, so when degrees and a locator are
  // both stored, the degrees win.
  keys.by_locator = keys.latitude.empty() && keys.longitude.empty() && !keys.locator.empty();
  keys.norad_id = settings.norad_id.value_or("");
  for (std::string& url : SplitServers(settings.forward.value_or(""))) {
    AddOnce(keys.servers, std::move(url));
  }
  // A missing key means the clock must be synchronised before anything is forwarded.
  keys.forward_unsynced_clock = settings.forward_unsynced_clock.value_or(false);
  return keys;
}

// The position form not in use is written empty, so FromSettings reads back the same choice.
// Servers are joined by spaces, and the flag is written as YES or NO.
ConfIniKeys StationKeys::ConfIniLines() const {
  return {
      {"CALLSIGN", callsign},
      {"LATITUDE", by_locator ? std::string() : latitude},
      {"LONGITUDE", by_locator ? std::string() : longitude},
      {"LOCATOR", by_locator ? locator : std::string()},
      {"NORAD_ID", norad_id},
      {"FORWARD", Joined(servers, " ")},
      {"FORWARD_UNSYNCED_CLOCK", forward_unsynced_clock ? "YES" : "NO"},
  };
}

StationForm::StationForm(QWidget* parent, const StationKeys& current) : QDialog(parent) {
  setObjectName("StationDialog");
  setWindowTitle("Station Settings");
  auto* form = new QFormLayout(this);
  // Each field gets its problem label, named after the field plus "Problem". Ask() finds the
  // callsign field by its object name.
  auto field = [this](QLineEdit*& edit, const char* name, QLabel*& problem) {
    edit = new QLineEdit(this);
    edit->setObjectName(name);
    problem = new QLabel(this);
    problem->setObjectName(QString::fromLatin1(name) + "Problem");
  };

  field(callsign_, "StationCallsign", callsign_problem_);
  callsign_->setPlaceholderText("as DL1ABC; also names archived frames");
  by_degrees_ = new QRadioButton("Position in decimal degrees", this);
  by_degrees_->setObjectName("StationByDegrees");
  field(latitude_, "StationLatitude", latitude_problem_);
  latitude_->setPlaceholderText("north positive, as 52.52");
  field(longitude_, "StationLongitude", longitude_problem_);
  longitude_->setPlaceholderText("east positive, as 13.405");
  by_locator_ = new QRadioButton("Position as a Maidenhead locator", this);
  by_locator_->setObjectName("StationByLocator");
  field(locator_, "StationLocator", locator_problem_);
  locator_->setPlaceholderText("4, 6 or 8 characters, as JO62qm");
  locator_centre_ = new QLabel(this);
  locator_centre_->setObjectName("StationLocatorCentre");
  field(norad_id_, "StationNoradId", norad_id_problem_);
  norad_id_->setPlaceholderText("the satellite's catalogue number");

  servers_ = new QPlainTextEdit(this);
  servers_->setObjectName("StationServers");
  servers_->setTabChangesFocus(true);
  servers_->setLineWrapMode(QPlainTextEdit::NoWrap);
  servers_->setPlaceholderText("one URL per line");
  // Room for kServerLines lines of text, plus the frame on both sides and the document margin
  // above and below.
  servers_->setFixedHeight(servers_->fontMetrics().lineSpacing() * kServerLines +
                           2 * servers_->frameWidth() +
                           static_cast<int>(2 * servers_->document()->documentMargin()));
  servers_problem_ = new QLabel(this);
  servers_problem_->setObjectName("StationServersProblem");
  add_satnogs_ = new QPushButton("Add SatNOGS DB", this);
  add_satnogs_->setObjectName("StationAddSatnogs");
  // Without this a focused push button could take Enter, which has to press OK.
  add_satnogs_->setAutoDefault(false);
  add_satnogs_->setToolTip(QString::fromLatin1(kSatnogsDbUrl));
  auto* servers_note = new QLabel("Nothing is sent until you name a server.", this);
  unsynced_clock_ = new QCheckBox("Forward while the clock is not synchronised", this);
  unsynced_clock_->setObjectName("StationForwardUnsynced");

  callsign_->setText(QString::fromStdString(current.callsign));
  (current.by_locator ? by_locator_ : by_degrees_)->setChecked(true);
  latitude_->setText(QString::fromStdString(current.latitude));
  longitude_->setText(QString::fromStdString(current.longitude));
  locator_->setText(QString::fromStdString(current.locator));
  norad_id_->setText(QString::fromStdString(current.norad_id));
  servers_->setPlainText(QString::fromStdString(Joined(current.servers, "\n")));
  unsynced_clock_->setChecked(current.forward_unsynced_clock);

  form->addRow("Callsign", WithProblem(callsign_, callsign_problem_, this));
  form->addRow(by_degrees_);
  form->addRow("Latitude", WithProblem(latitude_, latitude_problem_, this));
  form->addRow("Longitude", WithProblem(longitude_, longitude_problem_, this));
  form->addRow(by_locator_);
  form->addRow("Locator", WithProblem(locator_, locator_problem_, this));
  form->addRow(QString(), locator_centre_);
  form->addRow("NORAD id", WithProblem(norad_id_, norad_id_problem_, this));
  auto* servers_column = new QWidget(this);
  auto* column = new QVBoxLayout(servers_column);
  column->setContentsMargins(0, 0, 0, 0);
  // Room for a whole URL beside its problem.
  constexpr int kServerChars = 36;
  column->addWidget(WithProblem(servers_, servers_problem_, this, kServerChars));
  auto* under = new QHBoxLayout;
  under->addWidget(add_satnogs_);
  under->addWidget(servers_note, 1);
  column->addLayout(under);
  form->addRow("Servers", servers_column);
  form->addRow(unsynced_clock_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("StationOk");
  ok_->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("StationCancel");
  form->addRow(buttons);
  // OK goes through OkClicked() rather than accept(), so a failed check keeps the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &StationForm::OkClicked);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(add_satnogs_, &QPushButton::clicked, this, &StationForm::AddSatnogsDb);
  // The two radio buttons share a parent and so exclude each other; any change of choice toggles
  // by_degrees_, so this one connection covers both.
  connect(by_degrees_, &QRadioButton::toggled, this, [this] {
    for (QLabel* label : {latitude_problem_, longitude_problem_, locator_problem_}) {
      HideProblem(label);
    }
    UpdateEnabled();
  });
  // textChanged also fires on setText, so the centre follows changes made by code as well.
  connect(locator_, &QLineEdit::textChanged, this, &StationForm::UpdateLocatorCentre);
  // This also runs when AddSatnogsDb() writes the text, so the Add button turns off once the URL
  // is in the list.
  connect(servers_, &QPlainTextEdit::textChanged, this, [this] {
    HideProblem(servers_problem_);
    UpdateEnabled();
  });
  // A problem goes once its field is edited; OK checks again.
  const std::pair<QLineEdit*, QLabel*> fields[] = {{callsign_, callsign_problem_},
                                                   {latitude_, latitude_problem_},
                                                   {longitude_, longitude_problem_},
                                                   {locator_, locator_problem_},
                                                   {norad_id_, norad_id_problem_}};
  for (const auto& [edit, problem] : fields) {
    // textEdited fires only on the user's own edits, and the label as context object ends the
    // connection along with it.
    connect(edit, &QLineEdit::textEdited, problem, [label = problem] { HideProblem(label); });
  }
  UpdateEnabled();
  UpdateLocatorCentre();
}

std::vector<std::string> StationForm::Servers() const {
  std::vector<std::string> servers;
  // FORWARD separates its URLs by spaces, so a line may hold more than one.
  for (const QString& line : servers_->toPlainText().split(QLatin1Char('\n'))) {
    // URLs are added once each across all lines, in the order they first appear.
    for (std::string& url : SplitServers(line.toStdString())) AddOnce(servers, std::move(url));
  }
  return servers;
}

void StationForm::AddSatnogsDb() {
  const std::vector<std::string> servers = Servers();
  if (std::find(servers.begin(), servers.end(), kSatnogsDbUrl) != servers.end()) return;
  // An empty box is replaced rather than appended to, so that no blank first line is left.
  if (servers_->toPlainText().trimmed().isEmpty()) {
    servers_->setPlainText(QString::fromLatin1(kSatnogsDbUrl));
  } else {
    servers_->appendPlainText(QString::fromLatin1(kSatnogsDbUrl));
  }
}

void StationForm::UpdateEnabled() {
  const bool by_locator = by_locator_->isChecked();
  latitude_->setEnabled(!by_locator);
  longitude_->setEnabled(!by_locator);
  locator_->setEnabled(by_locator);
  locator_centre_->setEnabled(by_locator);
  const std::vector<std::string> servers = Servers();
  // The button stays enabled only while the list does not hold the URL yet.
  add_satnogs_->setEnabled(std::find(servers.begin(), servers.end(), kSatnogsDbUrl) ==
                           servers.end());
}

void StationForm::UpdateLocatorCentre() {
  const std::optional<LatLon> centre = LocatorCentre(Trimmed(locator_));
  // An invalid or partly typed locator shows the hint instead of a centre.
  locator_centre_->setText(centre ? "centre " + DegreesText(centre->latitude, centre->longitude)
                                  : QStringLiteral("the centre of the square counts"));
}

void StationForm::HideProblems() {
  for (QLabel* label : {callsign_problem_, latitude_problem_, longitude_problem_, locator_problem_,
                        norad_id_problem_, servers_problem_}) {
    HideProblem(label);
  }
}

StationForm::Check StationForm::Validate() {
  HideProblems();
  StationKeys keys;
  // The callsign is upper-cased before it is checked and stored.
  keys.callsign = callsign_->text().trimmed().toUpper().toStdString();
  keys.by_locator = by_locator_->isChecked();
  keys.latitude = Trimmed(latitude_);
  keys.longitude = Trimmed(longitude_);
  keys.locator = Trimmed(locator_);
  keys.norad_id = Trimmed(norad_id_);
  keys.servers = Servers();
  keys.forward_unsynced_clock = unsynced_clock_->isChecked();
  // Without a server nothing is sent, and empty fields may stay so; what is typed must be sound.
  const bool forwarding = !keys.servers.empty();

  Check check;
  QLabel* label = nullptr;
  QWidget* field = nullptr;
  // Fields are checked in the order they stand; the first problem is the one named.
  auto fail = [&](QLabel* problem_label, QWidget* problem_field, QString problem) {
    if (label != nullptr) return;
    label = problem_label;
    field = problem_field;
    check.problem = std::move(problem);
  };
  // An empty field is a problem only while forwarding; a typed one is always checked.
  if (keys.callsign.empty()) {
    if (forwarding) fail(callsign_problem_, callsign_, "forwarding names the receiving station");
  } else if (const std::string why = CallsignProblem(keys.callsign); !why.empty()) {
    fail(callsign_problem_, callsign_, QString::fromStdString(why));
  }
  if (!keys.by_locator) {
    // When only one of the two is given, both go through ParseDegrees, the empty one too.
    const bool none = keys.latitude.empty() && keys.longitude.empty();
    if (none && forwarding) {
      fail(latitude_problem_, latitude_, "forwarding needs the station's position");
    } else if (!none && !ParseDegrees(keys.latitude, 90)) {
      fail(latitude_problem_, latitude_, "decimal degrees from -90 to 90, north positive");
    }
    if (!none && !ParseDegrees(keys.longitude, 180)) {
      fail(longitude_problem_, longitude_, "decimal degrees from -180 to 180, east positive");
    }
  } else if (keys.locator.empty()) {
    if (forwarding) fail(locator_problem_, locator_, "forwarding needs the station's position");
  } else if (!LocatorCentre(keys.locator)) {
    fail(locator_problem_, locator_, "not a grid square of 4, 6 or 8 characters (as JO62qm)");
  }
  if (keys.norad_id.empty()) {
    if (forwarding) fail(norad_id_problem_, norad_id_, "forwarding needs the satellite's number");
  } else if (!ParseNoradId(keys.norad_id)) {
    fail(norad_id_problem_, norad_id_, "not a catalogue number (digits, as 43803)");
  }
  // Every URL is checked, but the first problem is the only one kept.
  for (const std::string& url : keys.servers) {
    if (const std::string why = ServerUrlProblem(url); !why.empty()) {
      fail(servers_problem_, servers_, QString::fromStdString(why));
    }
  }
  // This runs only after all fields passed: the keys are written as KEY=value lines, parsed back,
  // and a station is built from them. Any problem it reports is shown at the server list.
  if (label == nullptr && forwarding) {
    // What is accepted is what forwarding reads back: it must find a usable station in it.
    std::string text;
    for (const auto& [key, value] : keys.ConfIniLines()) text += key + "=" + value + "\n";
    std::string problem;
    StationFromSettings(ParseConfIni(text), {}, problem);
    if (!problem.empty()) fail(servers_problem_, servers_, QString::fromStdString(problem));
  }
  // On failure check.keys stays unset, and OkClicked() reads that as "stay open".
  if (label != nullptr) {
    ShowProblem(label, field, check.problem);
    return check;
  }
  check.keys = std::move(keys);
  return check;
}

void StationForm::OkClicked() {
  Check check = Validate();
  if (!check.keys) return;
  accepted_ = std::move(check.keys);
  accept();
}

std::optional<StationKeys> QtStationDialog::Ask(QWidget* parent, const StationKeys& current) {
  StationForm dialog(parent, current);
  // The lookup may find nothing, so focus is set only when the field is there.
  auto* callsign = dialog.findChild<QLineEdit*>("StationCallsign");
  if (callsign != nullptr) callsign->setFocus();
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // exec() returned Accepted only through OkClicked(), which has already stored the checked keys.
  return dialog.Accepted();
}

}  // namespace tervalis
