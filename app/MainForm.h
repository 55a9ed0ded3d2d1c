// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Controls.h"
#include "app/PollTimer.h"
#include "app/TemperatureHistory.h"
#include "protocol/LinkExchange.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// Only pointers to these types are held here, so forward declarations are enough and the header
// does not pull in the widget headers.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QLineSeries;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class TSocketThread;
class TTemperatureChart;

// Settings the form is built with; a default-constructed value starts the link and leaves
// HostAddresses empty.
struct TFormOptions {
  // Where the local addresses come from; the host's interfaces unless a test says otherwise.
  std::function<std::vector<QString>()> HostAddresses;
  // Without the link, frames stay queued in the exchange; the GUI tests read them there.
  bool StartLink = true;
};

// The main window. Logic outside this class reaches it only through the view operations.
class TMainForm : public QWidget, public IMainView, public ITemperatureSink {
  Q_OBJECT

 public:
  // The form keeps a reference to the exchange and does not own it, so the exchange must outlive
  // the form.
  explicit TMainForm(TLinkExchange& exchange, TFormOptions options = {});
  ~TMainForm() override;

  // View operations.
  QString Text(TControl control) const override;
  void SetText(TControl control, const QString& text) override;
  bool Checked(TControl control) const override;
  void SetChecked(TControl control, bool checked) override;
  void SetEnabled(TControl control, bool enabled) override;
  void SetReadOnly(TControl control, bool readOnly) override;
  void SetPanelText(int panel, const QString& text) override;
  void AddItem(TControl combo, const QString& item) override;
  int ItemIndex(TControl combo) const override;
  void SetItemIndex(TControl combo, int index) override;
  void AppendLine(TControl memo, const QString& line) override;
  void DeleteFirstLine(TControl memo) override;
  // The reply handler passes a record's minutes times 60000; TPollTimer stops on an interval of 0
  // and keeps running when given the interval it already has.
  void SetTimerInterval(int milliseconds) override;
  void SetTimerEnabled(bool enabled) override;

  // The reply handler calls this once per sample, passing the sample's position in the record as
  // the sensor number.
  void RecordTemperature(TRawSample raw, std::uint8_t sensor) override;
  void ReplyHandler();
  void RequestTemperatures();

  QWidget* Control(TControl control) const;
  QString PanelText(int panel) const;
  // Returns a pointer that Worker owns; it is null while Worker is empty and must not be kept past
  // the form.
  TSocketThread* WorkerThread() const { return Worker.get(); }

  // Event handlers.
  void FormCreate();
  void FormCloseQuery();
  void btNetworkClick();
  void btMACClick();
  void btTimeClick();
  void btHostPortClick();
  void btServerNameClick();
  void btApplyClick();
  void btFindClick();
  void btClearClick();
  void btCloseClick();
  void Timer1Timer();
  void cbIPChange();
  void rbServerNameClick();
  void rbServerIPClick();
  void cbEnableFieldsClick();
  void meDevIP3Change(TControl sender);

  // Controls, in the order the layout declares them.
  QStatusBar* StatusBar1 = nullptr;
  QPushButton* btNetwork = nullptr;
  QPushButton* btMAC = nullptr;
  QPushButton* btTime = nullptr;
  QLineEdit* meMAC = nullptr;
  QPlainTextEdit* mLog = nullptr;
  QLineEdit* mePort = nullptr;
  QPushButton* btHostPort = nullptr;
  QPushButton* btServerName = nullptr;
  QLineEdit* meServerName = nullptr;
  QRadioButton* rbServerName = nullptr;
  QRadioButton* rbServerIP = nullptr;
  QPushButton* btApply = nullptr;
  QPushButton* btClear = nullptr;
  QPushButton* btClose = nullptr;
  QCheckBox* cbDHCP = nullptr;
  QLineEdit* meDNS = nullptr;
  QComboBox* cbTime = nullptr;
  QLineEdit* meServerPort = nullptr;
  QPushButton* btFind = nullptr;
  QComboBox* cbIP = nullptr;
  QCheckBox* cbEnableFields = nullptr;
  TTemperatureChart* Chart1 = nullptr;
  // Sensors 0 and 1 are the only ones drawn (kDrawnSensors is 2); Series1 and Series2 hold their
  // points.
  QLineSeries* Series1 = nullptr;
  // Ticks only while it is enabled and its interval is above zero.
  TPollTimer* Timer1 = nullptr;
  QPlainTextEdit* mTemp = nullptr;
  QLineEdit* meNofPoints = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  // Each array holds one edit per address byte, in byte order; a reply fills four controls of a
  // row, one byte each.
  std::array<QLineEdit*, 4> meDevIP{};
  std::array<QLineEdit*, 4> meGw{};
  std::array<QLineEdit*, 4> meMask{};
  std::array<QLineEdit*, 4> meServerIP{};
  QLineSeries* Series2 = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void BindEvents();
  void Register(TControl control, QWidget* widget);
  template <typename TWidget>
  TWidget* Find(TControl control) const;
  void StopLink();

  // A reference to the exchange passed to the constructor; the form does not own it.
  TLinkExchange& Exchange;
  TFormOptions Options;
  std::unique_ptr<TTemperatureHistory> TemperatureHistory;
  std::map<TControl, QWidget*> Controls;
  // The reverse of Controls for the octet edits: it maps a widget back to its TControl.
  std::map<QObject*, TControl> OctetEdits;
  // Status bar panels: the reply handler writes "Connected: " and the sender's address to panel 0
  // and "FW:" with the version to panel 1.
  std::array<QLabel*, 2> Panels{};
  // The device address as typed, for the worker, which must not read widgets itself.
  TGuardedText DeviceOctetsText{QStringLiteral("...")};
  std::unique_ptr<TSocketThread> Worker;
  bool LinkStopped = false;
};
