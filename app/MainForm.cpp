// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainForm.h"

#include "app/CommandFrames.h"
#include "app/ErrorBox.h"
#include "app/FieldRules.h"
#include "app/FocusFrame.h"
#include "app/LocalAddressChoice.h"
#include "app/MaskEdit.h"
#include "app/ReplyHandler.h"
#include "app/TemperatureChart.h"
#include "app/VelmoraApplication.h"
#include "common/LocalAddresses.h"
#include "link/SocketThread.h"
#include "protocol/Conversions.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTimer>

namespace {

// The log memo keeps at most this many paragraphs; the memo drops the oldest when more arrive.
constexpr int kLogLineLimit = 10000;
// Far above the 8 x 99 lines the history can ask for; only bounds a device that reports
// more sensors than the history keeps.
constexpr int kTemperatureLineLimit = 2000;
// The poll timer's first period, 10 seconds.
constexpr int kInitialPollInterval = 10000;
// Octet edits are 25 pixels wide and step 24, so neighbours share one pixel: a row at 136 places
// them at 136, 160, 184 and 208.
constexpr int kOctetColumnStep = 24;

const char* const kDefaultServerName = "velmora.local";

// Creates a child the parent owns, at a fixed position and size.
template <typename TWidget>
TWidget* Place(QWidget* parent, int left, int top, int width, int height) {
  auto* widget = new TWidget(parent);
  widget->setGeometry(left, top, width, height);
  return widget;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, int left, int top, int width, bool enabled) {
  auto* button = Place<QPushButton>(parent, left, top, width, 25);
  button->setText(caption);
  button->setEnabled(enabled);
  // Return presses the focused button, as Space does.
  button->setAutoDefault(true);
  return button;
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top, int width) {
  auto* label = Place<QLabel>(parent, left, top, width, 13);
  label->setText(caption);
  return label;
}

// An empty mask leaves the edit unmasked and a zero length keeps Qt's default; the mask is set
// before the text so the text is laid into it.
QLineEdit* MakeMaskEdit(QWidget* parent, const QString& text, QRect geometry, const QString& editMask, int maxLength,
                        TBlankDisplay blanks = TBlankDisplay::Always) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(geometry);
  if (!editMask.isEmpty()) ApplyEditMask(edit, editMask, blanks);
  if (maxLength > 0) edit->setMaxLength(maxLength);
  edit->setText(text);
  return edit;
}

QPlainTextEdit* MakeMemo(QWidget* parent, QRect geometry, int lineLimit) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setGeometry(geometry);
  memo->setReadOnly(true);
  // Read-only, yet with a caret for the keys, so the focus shows where the tab order stops.
  memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Long lines wrap at the memo's width, under the one vertical scroll bar.
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Wrapping at word bounds, or anywhere for a word wider than the memo, keeps every line within
  // the memo's width.
  memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  ShowFocusFrame(memo);
  // The limit counts paragraphs, not wrapped rows.
  memo->setMaximumBlockCount(lineLimit);
  return memo;
}

// Editable, and NoInsert keeps a typed text out of the item list; the edit text is set after the
// items so it shows instead of the first item.
QComboBox* MakeCombo(QWidget* parent, QRect geometry, const QStringList& items, const QString& text) {
  auto* combo = new QComboBox(parent);
  combo->setGeometry(geometry);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->addItems(items);
  combo->setEditText(text);
  return combo;
}

std::array<QLineEdit*, 4> MakeOctetRow(QWidget* parent, int firstLeft, int top) {
  std::array<QLineEdit*, 4> row{};
  for (int i = 0; i < 4; ++i) {
    row[i] = Place<QLineEdit>(parent, firstLeft + i * kOctetColumnStep, top, 25, 21);
    // Three characters, enough for 255; the range rule and the key filter do the rest.
    row[i]->setMaxLength(3);
  }
  return row;
}

}  // namespace

// A fixed-size window with minimize and close but no maximize button.
TMainForm::TMainForm(TLinkExchange& exchange, TFormOptions options)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      Exchange(exchange),
      Options(std::move(options)) {
  // The address source falls back to the host's own addresses when the options leave it unset.
  if (!Options.HostAddresses) Options.HostAddresses = &HostIpv4Addresses;
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("MainForm"));
  // MS Sans Serif where it exists; otherwise the closest metrics a Debian desktop has.
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("DejaVu Sans Condensed")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  // Those substitutes run a little wider than the layout's font; narrowing keeps every caption whole.
  font.setStretch(92);
  setFont(font);
  // The status bar's top at 659 plus its 19-pixel height gives the window's 678.
  setFixedSize(677, 678);
  move(231, 118);
  // The window fills with the button colour rather than the base colour.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);

  // Order matters: the history needs Chart1, the events need every control, and FormCreate runs
  // last with everything connected.
  CreateControls();
  TemperatureHistory = std::make_unique<TTemperatureHistory>(*this, *Chart1);
  BindEvents();
  RunHandler([this] { FormCreate(); });
}

// StopLink acts only once, so closing the window and then destroying it stops the link a single
// time.
TMainForm::~TMainForm() { StopLink(); }

// The map is what Control, and so every control-taking view operation, looks up; the object name
// is the layout's.
void TMainForm::Register(TControl control, QWidget* widget) {
  Controls[control] = widget;
  widget->setObjectName(ControlName(control));
}

void TMainForm::CreateControls() {
  Label1 = MakeLabel(this, QStringLiteral("Points"), 336, 620, 29);
  Label2 = MakeLabel(this, QStringLiteral("IP"), 108, 20, 10);
  Label3 = MakeLabel(this, QStringLiteral("GW"), 108, 52, 19);
  Label4 = MakeLabel(this, QStringLiteral("Mask"), 108, 84, 26);
  Label5 = MakeLabel(this, QStringLiteral("DNS"), 108, 116, 23);

  StatusBar1 = Place<QStatusBar>(this, 0, 659, 677, 19);
  StatusBar1->setSizeGripEnabled(false);
  // Panel 0 keeps 200 pixels; panel 1 stretches over the rest.
  for (int i = 0; i < 2; ++i) {
    Panels[i] = new QLabel(StatusBar1);
    Panels[i]->setMinimumWidth(i == 0 ? 200 : 50);
    Panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  }
  Panels[0]->setFixedWidth(200);
  StatusBar1->addWidget(Panels[0]);
  StatusBar1->addWidget(Panels[1], 1);  // the last panel reaches the right edge

  btNetwork = MakeButton(this, QStringLiteral("Set Params"), 7, 14, 89, false);
  btMAC = MakeButton(this, QStringLiteral("Set MAC"), 8, 152, 89, false);
  btTime = MakeButton(this, QStringLiteral("Set Time"), 8, 184, 89, false);
  // Twelve characters, a MAC without separators; no mask.
  meMAC = MakeMaskEdit(this, QStringLiteral("02A1B2C3D4E5"), {104, 152, 89, 21}, {}, 12);
  mLog = MakeMemo(this, {432, 8, 209, 297}, kLogLineLimit);
  // Five digits, so that every UDP port shows whole; the fifth place would otherwise show its
  // blank after every four-digit port ("2222_").
  mePort = MakeMaskEdit(this, QString::number(kDefaultHostPort), {104, 216, 46, 21}, QStringLiteral("99999;0;_"), 5,
                        TBlankDisplay::OnlyWhenEmpty);
  btHostPort = MakeButton(this, QStringLiteral("Set Port PC"), 8, 216, 89, false);
  btServerName = MakeButton(this, QStringLiteral("Set Server Name"), 8, 248, 89, false);
  meServerName = MakeMaskEdit(this, QLatin1String(kDefaultServerName), {201, 248, 135, 21}, {}, 0);
  rbServerName = Place<QRadioButton>(this, 112, 248, 73, 25);
  rbServerName->setText(QStringLiteral("Name"));
  rbServerName->setChecked(true);
  rbServerIP = Place<QRadioButton>(this, 112, 272, 73, 25);
  rbServerIP->setText(QStringLiteral("IP"));
  btApply = MakeButton(this, QStringLiteral("Save&&Reboot"), 8, 312, 89, false);
  btClear = MakeButton(this, QStringLiteral("Clear"), 432, 312, 81, true);
  btClose = MakeButton(this, QStringLiteral("Close"), 560, 312, 81, true);
  cbDHCP = Place<QCheckBox>(this, 296, 16, 81, 17);
  cbDHCP->setText(QStringLiteral("DHCP"));
  cbDHCP->setEnabled(false);
  // Only replies write the DNS field. Qt's masks cannot show a short group with leading blanks
  // (it would read "10_.0__.0__.1__"), so the field starts with the blank template and no mask.
  meDNS = MakeMaskEdit(this, QStringLiteral("   .   .   .   "), {136, 112, 97, 21}, {}, 15);
  meDNS->setEnabled(false);
  meDNS->setReadOnly(true);
  // Intervals 1 to 60 as items; the box is editable, so another number can be typed.
  cbTime = MakeCombo(this, {104, 184, 73, 21},
                     {"1", "5", "10", "15", "20", "25", "30", "35", "40", "45", "50", "55", "60"}, QStringLiteral("1"));
  // Selects the first item, "1".
  cbTime->setCurrentIndex(0);
  meServerPort = MakeMaskEdit(this, QStringLiteral("8283"), {352, 248, 45, 21}, QStringLiteral("99999;0;_"), 5,
                              TBlankDisplay::OnlyWhenEmpty);
  btFind = MakeButton(this, QStringLiteral("Found Device"), 104, 312, 89, true);
  // cbIP starts with no items and the text "IP"; addresses are added at start.
  cbIP = MakeCombo(this, {296, 40, 129, 21}, {}, QStringLiteral("IP"));
  cbEnableFields = Place<QCheckBox>(this, 296, 64, 113, 25);
  cbEnableFields->setText(QStringLiteral("Enable Fields"));
  Chart1 = new TTemperatureChart(this);
  Chart1->setGeometry(8, 360, 400, 250);
  Series1 = Chart1->Series(0);
  Series2 = Chart1->Series(1);
  // The timer is made at 10 seconds; SetTimerInterval and SetTimerEnabled change it later.
  Timer1 = new TPollTimer(kInitialPollInterval, this);
  mTemp = MakeMemo(this, {432, 360, 209, 257}, kTemperatureLineLimit);
  meNofPoints = MakeMaskEdit(this, QStringLiteral("10"), {368, 616, 39, 21}, QStringLiteral("!99;1;_"), 2);
  meDevIP = MakeOctetRow(this, 136, 16);
  meGw = MakeOctetRow(this, 136, 48);
  meMask = MakeOctetRow(this, 136, 80);
  meServerIP = MakeOctetRow(this, 200, 272);

  // Every control but the octet edits is registered here, under the enum value of its own name.
  const std::pair<TControl, QWidget*> named[] = {
      {TControl::btNetwork, btNetwork},
      {TControl::btMAC, btMAC},
      {TControl::btTime, btTime},
      {TControl::meMAC, meMAC},
      {TControl::mLog, mLog},
      {TControl::mePort, mePort},
      {TControl::btHostPort, btHostPort},
      {TControl::btServerName, btServerName},
      {TControl::meServerName, meServerName},
      {TControl::rbServerName, rbServerName},
      {TControl::rbServerIP, rbServerIP},
      {TControl::btApply, btApply},
      {TControl::btClear, btClear},
      {TControl::btClose, btClose},
      {TControl::cbDHCP, cbDHCP},
      {TControl::meDNS, meDNS},
      {TControl::cbTime, cbTime},
      {TControl::meServerPort, meServerPort},
      {TControl::btFind, btFind},
      {TControl::cbIP, cbIP},
      {TControl::cbEnableFields, cbEnableFields},
      {TControl::mTemp, mTemp},
      {TControl::meNofPoints, meNofPoints},
  };
  for (const auto& [control, widget] : named) Register(control, widget);
  // Each octet edit is registered under its row's control and also mapped back from widget to
  // control, which the key filter and the range rule look up.
  const std::pair<const TOctetRow*, std::array<QLineEdit*, 4>*> rows[] = {
      {&kDeviceIpRow, &meDevIP}, {&kGatewayRow, &meGw}, {&kMaskRow, &meMask}, {&kServerIpRow, &meServerIP}};
  for (const auto& [controls, edits] : rows)
    for (int i = 0; i < 4; ++i) {
      Register((*controls)[i], (*edits)[i]);
      OctetEdits[(*edits)[i]] = (*controls)[i];
    }

  // Tab order as the layout numbers it.
  QWidget* const tabOrder[] = {
      btNetwork,    btMAC,        btTime,     meMAC,      mLog,           mePort,        btHostPort,    btServerName,
      meServerName, rbServerName, rbServerIP, btApply,    btClear,        btClose,       cbDHCP,        meDNS,
      cbTime,       meServerPort, btFind,     cbIP,       cbEnableFields, Chart1,        mTemp,         meNofPoints,
      meDevIP[0],   meDevIP[1],   meDevIP[2], meDevIP[3], meGw[0],        meGw[1],       meGw[2],       meGw[3],
      meMask[0],    meMask[1],    meMask[2],  meMask[3],  meServerIP[0],  meServerIP[1], meServerIP[2], meServerIP[3]};
  // Chains each widget to the next, from btNetwork to the last server octet.
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void TMainForm::BindEvents() {
  const std::pair<QPushButton*, void (TMainForm::*)()> clicks[] = {
      {btNetwork, &TMainForm::btNetworkClick},
      {btMAC, &TMainForm::btMACClick},
      {btTime, &TMainForm::btTimeClick},
      {btHostPort, &TMainForm::btHostPortClick},
      {btServerName, &TMainForm::btServerNameClick},
      {btApply, &TMainForm::btApplyClick},
      {btFind, &TMainForm::btFindClick},
      {btClear, &TMainForm::btClearClick},
      {btClose, &TMainForm::btCloseClick},
  };
  // The init-capture copies the member pointer, so each button's lambda calls its own handler.
  for (const auto& [button, handler] : clicks)
    connect(button, &QPushButton::clicked, this,
            [this, handler = handler] { RunHandler([this, handler] { (this->*handler)(); }); });

  // Each tick asks for temperatures unless a poll is already queued or being handed off.
  connect(Timer1, &TPollTimer::Tick, this, [this] { RunHandler([this] { Timer1Timer(); }); });
  // AddItem and SetItemIndex block the combo's signals, so only the operator's edits of cbIP reach
  // cbIPChange.
  connect(cbIP, &QComboBox::editTextChanged, this, [this] { RunHandler([this] { cbIPChange(); }); });
  // A radio button's click rule runs when it becomes checked, by the operator or the program.
  connect(rbServerName, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RunHandler([this] { rbServerNameClick(); });
  });
  connect(rbServerIP, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RunHandler([this] { rbServerIPClick(); });
  });
  // clicked, unlike toggled, comes after the box has changed and is not raised by setChecked, so
  // the program's SetChecked does not run the rule.
  connect(cbEnableFields, &QCheckBox::clicked, this, [this] { RunHandler([this] { cbEnableFieldsClick(); }); });

  // Every octet edit, server octets included, gets the key filter and the range rule on each text
  // change; the rule's own "0" raises one more change, which it leaves alone.
  for (const auto& [edit, control] : OctetEdits) {
    auto* line = static_cast<QLineEdit*>(edit);
    line->installEventFilter(this);
    connect(line, &QLineEdit::textChanged, this,
            [this, control = control] { RunHandler([this, control] { meDevIP3Change(control); }); });
  }
  for (QLineEdit* edit : meDevIP)
    connect(edit, &QLineEdit::textChanged, this, [this] {
      DeviceOctetsText.Set(meDevIP[0]->text() + '.' + meDevIP[1]->text() + '.' + meDevIP[2]->text() + '.' +
                           meDevIP[3]->text());
    });
}

// ---- Start and stop ------------------------------------------------------------------------

void TMainForm::FormCreate() {
  // Addresses are listed first, so LocalIpText holds the last one found before the worker is made.
  DiscoverLocalAddresses(*this, Exchange.LocalIpText, Options.HostAddresses());
  // The worker's reply callback runs ReplyHandler, and its error messages go to the error box over
  // this window.
  Worker = std::make_unique<TSocketThread>(
      Exchange, DeviceOctetsText, [this] { ReplyHandler(); },
      [this](const QString& message) { ShowErrorBox(message, this); });
  QString eventError;
  // A wake event that cannot be made is held back until the status panel and HostPortText are set,
  // then raised; the worker is then never started.
  try {
    Exchange.WakeEvent = std::make_unique<TWakeEvent>();
  } catch (const std::exception& e) {
    eventError = QString::fromStdString(e.what());
  }
  SetPanelText(0, QStringLiteral("Not connected"));
  // HostPortText takes mePort's text as it stands now.
  Exchange.HostPortText = mePort->text();
  if (!Exchange.WakeEvent)
    throw EVelmoraError(QStringLiteral("The device link could not be started: %1").arg(eventError));
  // StartLink false leaves the worker built but not running.
  if (Options.StartLink) Worker->start();
}

// Runs once; the worker is stopped and waited for before the wake event is closed.
void TMainForm::StopLink() {
  if (LinkStopped) return;
  LinkStopped = true;
  if (Worker) {
    Worker->Terminate();
    // The worker gives up a pending hand-off and a receive as soon as it sees the request.
    Worker->wait();
  }
  if (Exchange.WakeEvent) Exchange.WakeEvent->Close();
}

void TMainForm::FormCloseQuery() { StopLink(); }

// The close is always accepted, after the stop.
void TMainForm::closeEvent(QCloseEvent* event) {
  RunHandler([this] { FormCloseQuery(); });
  event->accept();
}

// Terminate is asked for here already; close then runs closeEvent, whose StopLink asks again and
// waits.
void TMainForm::btCloseClick() {
  if (Worker) Worker->Terminate();
  close();
}

void TMainForm::btClearClick() { mLog->clear(); }

// Whatever cbIP shows, picked or typed, becomes the local address and panel 1's text.
void TMainForm::cbIPChange() {
  Exchange.LocalIpText.Set(cbIP->currentText());
  SetPanelText(1, Exchange.LocalIpText.Get());
}

// ---- Commands ------------------------------------------------------------------------------

void TMainForm::btNetworkClick() { BuildSetParams(Exchange, *this); }
void TMainForm::btMACClick() { BuildSetMac(Exchange, *this); }
void TMainForm::btTimeClick() { BuildSetInterval(Exchange, *this); }
void TMainForm::btHostPortClick() { BuildSetHostPort(Exchange, *this); }
void TMainForm::btServerNameClick() { BuildSetServer(Exchange, *this); }
void TMainForm::btApplyClick() { BuildApplyRestart(Exchange, *this); }
void TMainForm::btFindClick() { BuildFindDevice(Exchange, *this); }
void TMainForm::Timer1Timer() { RequestTemperatures(); }
void TMainForm::RequestTemperatures() {
  // Polls are interchangeable: one still waiting to go out, or one whose answer is being shown
  // (an error box of it open), serves for this tick too. So no polls pile up behind a box.
  if (Exchange.PendingFrames.Holds(IsTemperaturePoll) || (Worker && Worker->HandOffInProgress())) return;
  BuildReadTemperatures(Exchange);
}

// ---- Replies -------------------------------------------------------------------------------

void TMainForm::ReplyHandler() { ::ReplyHandler(Exchange, *this, *this); }

// Samples are handed on to the history made with this form and Chart1.
void TMainForm::RecordTemperature(TRawSample raw, std::uint8_t sensor) {
  TemperatureHistory->RecordTemperature(raw, sensor);
}

// ---- Field rules ---------------------------------------------------------------------------

void TMainForm::rbServerNameClick() { ServerNameClick(*this); }
void TMainForm::rbServerIPClick() { ServerIPClick(*this); }
void TMainForm::cbEnableFieldsClick() { EnableFieldsClick(*this); }
void TMainForm::meDevIP3Change(TControl sender) { CheckOctetRange(*this, sender); }

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses on octet edits are filtered; all other events and widgets pass.
  if (event->type() == QEvent::KeyPress && OctetEdits.count(watched)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keys that type nothing (cursor keys, Home, End, Delete, Tab) keep working; a typed
    // character, control characters and Ctrl+V among them, must pass the filter.
    const std::optional<QChar> typed = TypedCharacter(key->key(), key->modifiers(), key->text());
    // Returning true swallows the key: 'a' or Ctrl+V (0x16) is refused, '7' or Backspace passes.
    if (typed && !IsOctetKeyAllowed(*typed)) return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- View operations -----------------------------------------------------------------------

QWidget* TMainForm::Control(TControl control) const {
  // An unregistered control gives nullptr, and each control-taking view operation then does
  // nothing or answers empty, false or -1.
  const auto found = Controls.find(control);
  return found == Controls.end() ? nullptr : found->second;
}

template <typename TWidget>
TWidget* TMainForm::Find(TControl control) const {
  // nullptr too when the widget is of another type, so an operation meant for edits skips a
  // button.
  return qobject_cast<TWidget*>(Control(control));
}

// Line edits, combos (their shown text) and memos answer; other controls give an empty string.
QString TMainForm::Text(TControl control) const {
  if (auto* edit = Find<QLineEdit>(control)) return edit->text();
  if (auto* combo = Find<QComboBox>(control)) return combo->currentText();
  if (auto* memo = Find<QPlainTextEdit>(control)) return memo->toPlainText();
  return {};
}

void TMainForm::SetText(TControl control, const QString& text) {
  if (auto* edit = Find<QLineEdit>(control)) {
    // An equal text is not set again, so it raises no textChanged and no range rule.
    if (edit->text() != text) edit->setText(text);
  } else if (auto* combo = Find<QComboBox>(control)) {
    if (combo->currentText() != text) combo->setEditText(text);
  }
}

bool TMainForm::Checked(TControl control) const {
  const auto* button = Find<QAbstractButton>(control);
  return button && button->isChecked();
}

void TMainForm::SetChecked(TControl control, bool checked) {
  auto* button = Find<QAbstractButton>(control);
  // An unchanged state returns at once, so no toggled is raised.
  if (!button || button->isChecked() == checked) return;
  if (!checked && button->autoExclusive()) {
    // Qt keeps one radio of a group checked; clearing one by itself needs exclusivity off for a moment.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
    return;
  }
  // For a radio, checking it unchecks its partner and raises toggled, which runs its click rule.
  button->setChecked(checked);
}

void TMainForm::SetEnabled(TControl control, bool enabled) {
  if (QWidget* widget = Control(control)) widget->setEnabled(enabled);
}

void TMainForm::SetReadOnly(TControl control, bool readOnly) {
  if (auto* edit = Find<QLineEdit>(control)) edit->setReadOnly(readOnly);
}

void TMainForm::SetPanelText(int panel, const QString& text) {
  // Only panels 0 and 1 exist; other numbers are ignored.
  if (panel >= 0 && panel < static_cast<int>(Panels.size())) Panels[static_cast<std::size_t>(panel)]->setText(text);
}

QString TMainForm::PanelText(int panel) const { return Panels[static_cast<std::size_t>(panel)]->text(); }

void TMainForm::AddItem(TControl combo, const QString& item) {
  auto* box = Find<QComboBox>(combo);
  if (!box) return;
  // Qt selects the first item put into an empty list; the program's selection stays its own.
  const QSignalBlocker quiet(box);
  const int index = box->currentIndex();
  const QString text = box->currentText();
  box->addItem(item);
  box->setCurrentIndex(index);
  // With no selection the edit text is put back, so "IP" survives the first address added.
  if (index < 0) box->setEditText(text);
}

int TMainForm::ItemIndex(TControl combo) const {
  const auto* box = Find<QComboBox>(combo);
  return box ? box->currentIndex() : -1;
}

void TMainForm::SetItemIndex(TControl combo, int index) {
  auto* box = Find<QComboBox>(combo);
  // An equal index changes nothing; otherwise the change is made with signals blocked, so
  // cbIPChange does not run.
  if (!box || box->currentIndex() == index) return;
  const QSignalBlocker quiet(box);
  box->setCurrentIndex(index);
}

void TMainForm::AppendLine(TControl memo, const QString& line) {
  // Each call adds one paragraph; past the memo's block limit the oldest is dropped.
  if (auto* edit = Find<QPlainTextEdit>(memo)) edit->appendPlainText(line);
}

void TMainForm::DeleteFirstLine(TControl memo) {
  auto* edit = Find<QPlainTextEdit>(memo);
  if (!edit || edit->document()->isEmpty()) return;
  // One logical line: a paragraph, however many rows it wraps to.
  QTextCursor cursor(edit->document()->firstBlock());
  // With a next paragraph the selection takes the first one and its break, so the second moves up;
  // a lone paragraph is only emptied, leaving one blank line.
  if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

void TMainForm::SetTimerInterval(int milliseconds) { Timer1->SetInterval(milliseconds); }

void TMainForm::SetTimerEnabled(bool enabled) { Timer1->SetEnabled(enabled); }
