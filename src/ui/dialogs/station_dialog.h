#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "config/conf_ini.h"
#include "ui/conf_ini_writer.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tervalis {

/// The server that "Add SatNOGS DB" adds.
inline constexpr const char* kSatnogsDbUrl = "https://db.satnogs.org/api/telemetry/";

/// What the "Station Settings" dialog edits: the conf.ini keys that forwarding reads, as text.
struct StationKeys {
  std::string callsign;
  /// The position is given as a Maidenhead locator rather than as degrees.
  bool by_locator = false;
  std::string latitude;
  std::string longitude;
  std::string locator;
  std::string norad_id;
  /// The servers, in order, each once.
  std::vector<std::string> servers;
  bool forward_unsynced_clock = false;

  /// The keys as settings has them. The position is by degrees when LATITUDE or LONGITUDE is
  /// set (as forwarding reads it), else by locator when LOCATOR is.
  static StationKeys FromSettings(const ConfIniSettings& settings);
  /// The conf.ini lines that say these keys: CALLSIGN, the position (the form not used is set
  /// empty, so that the one given counts), NORAD_ID, FORWARD and FORWARD_UNSYNCED_CLOCK.
  ConfIniKeys ConfIniLines() const;
};

/// The "Station Settings" dialog: callsign, position, NORAD id and servers.
class StationDialog {
 public:
  virtual ~StationDialog() = default;
  /// Asks for the station's keys, starting from current; nothing when the user cancels.
  virtual std::optional<StationKeys> Ask(QWidget* parent, const StationKeys& current) = 0;
};

/// The toolkit's dialog.
class QtStationDialog : public StationDialog {
 public:
  std::optional<StationKeys> Ask(QWidget* parent, const StationKeys& current) override;
};

/// The window of the "Station Settings" dialog and the checks OK runs before it closes. Servers
/// are optional: without one nothing is forwarded, and the other fields may stay empty. Once a
/// server is named, forwarding needs the callsign, the position and the NORAD id. A field that
/// holds text must hold a sound value either way; a bad one is named in red beside its field and
/// OK does nothing until it is fixed. OK is the default button; Escape cancels.
class StationForm : public QDialog {
 public:
  StationForm(QWidget* parent, const StationKeys& current);

  /// What the fields say: the keys, or the first problem (also shown beside its field, which
  /// takes the focus).
  struct Check {
    std::optional<StationKeys> keys;
    QString problem;
  };
  Check Validate();
  /// The keys OK accepted; nothing before that.
  const std::optional<StationKeys>& Accepted() const { return accepted_; }

 private:
  /// The servers field's URLs, trimmed, each once, in order.
  std::vector<std::string> Servers() const;
  void AddSatnogsDb();
  /// Enables the fields of the chosen form of position and "Add SatNOGS DB" while it is missing.
  void UpdateEnabled();
  /// Shows the centre of the locator typed, or what a locator looks like.
  void UpdateLocatorCentre();
  void HideProblems();
  void OkClicked();

  QLineEdit* callsign_;
  QLabel* callsign_problem_;
  QRadioButton* by_degrees_;
  QLineEdit* latitude_;
  QLabel* latitude_problem_;
  QLineEdit* longitude_;
  QLabel* longitude_problem_;
  QRadioButton* by_locator_;
  QLineEdit* locator_;
  QLabel* locator_problem_;
  QLabel* locator_centre_;
  QLineEdit* norad_id_;
  QLabel* norad_id_problem_;
  QPlainTextEdit* servers_;
  QLabel* servers_problem_;
  QPushButton* add_satnogs_;
  QCheckBox* unsynced_clock_;
  QPushButton* ok_;
  std::optional<StationKeys> accepted_;
};

}  // namespace tervalis
