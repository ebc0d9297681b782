/*
 * Edits the server settings and passwords of one or more accounts in a single form. The list
 * accounts_ holds the edits, with AccountBox in the same order, and shown_ is the index of the
 * account whose values are in the fields. Until another account is chosen, the fields are newer
 * than the list entry, so readers take the shown account from ShownAccount() and the others from
 * the list. Confirming checks the accounts and closes the dialog when no problem is found; the
 * results, including the names of removed accounts, are then read through the getters.
 */
#include "compose/SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "account/IdAccountFile.h"

namespace {

// These two stand in for a sending port that is no number, and are the values SecurityChanged
// swaps between.
constexpr int kSubmissionPort = 25;
constexpr int kImplicitTLSPort = 465;

// Words stored as item data of the boxes and compared with the settings, so they stay apart from
// the captions. "none" serves both as a security and as a kind of receiving server.
const QString kNone = QStringLiteral("none");
const QString kDefault = QStringLiteral("default");
const QString kImplicit = QStringLiteral("implicit");

// The usual ports of the receiving servers, in clear or STARTTLS and with
// implicit TLS.
int UsualReceivePort(const QString& kind, bool implicit) {
  // Any kind but "pop3" gets the IMAP ports, "none" included: with implicit TLS that is 993.
  if (kind == QLatin1String("pop3")) return implicit ? 995 : 110;
  return implicit ? 993 : 143;
}

// A port from this set may be replaced when kind or security changes; any other counts as the
// user's own choice.
bool IsUsualReceivePort(int port) {
  return port == 110 || port == 995 || port == 143 || port == 993;
}

// Rebuilt for each account, so that an extra word added for one account does not stay in the list
// for the next.
void FillWords(QComboBox* box, const QString& tls) {
  box->clear();
  box->addItem(QStringLiteral("無"), kNone);
  box->addItem(QStringLiteral("STARTTLS"), QStringLiteral("starttls"));
  box->addItem(QStringLiteral("TLS"), kImplicit);
  // A word the file has but the three do not name stays as it is unless
  // the user picks another.
  if (box->findData(tls) < 0) {
    box->addItem(tls == QLatin1String("auto") ? QStringLiteral("自動") : tls, tls);
  }
  // The word is in the box by now, at the latest through the line above, so findData finds it.
  box->setCurrentIndex(box->findData(tls));
}

}  // namespace

TSettingsDialog::TSettingsDialog(const std::vector<TAccountSettings>& accounts, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("伺服器設定"));
  // Passwords start empty, because the settings do not bring them; what the user types is held
  // beside the settings.
  for (const TAccountSettings& settings : accounts) accounts_.push_back({settings, {}, {}});
  // At least one entry has to exist: front() below and each access through shown_ rely on it.
  if (accounts_.empty()) accounts_.push_back({});
  CreateControls();
  for (const TAccountEdit& account : accounts_) {
    AccountBox->addItem(AccountCaption(account.Settings.Name), account.Settings.Name);
  }
  ShowAccount(accounts_.front());
  // Connected last, because adding the first item already changes the box's current index, and
  // AccountChosen must not run while the form is being filled.
  connect(AccountBox, &QComboBox::currentIndexChanged, this, &TSettingsDialog::AccountChosen);
}

TSettingsDialog::TSettingsDialog(const TAccountSettings& settings, QWidget* parent)
    : TSettingsDialog(std::vector<TAccountSettings>{settings}, parent) {}

// Has to run before ShowAccount, which writes into these controls. The two security boxes stay
// empty here, since FillWords fills them for each account.
void TSettingsDialog::CreateControls() {
  AccountBox = new QComboBox(this);
  AccountBox->setObjectName(QStringLiteral("AccountBox"));
  AddAccountButton = new QPushButton(QStringLiteral("新增帳號"), this);
  // Push buttons in a QDialog are auto-default unless told otherwise; switched off, Enter in a
  // field does not press this button in place of OK.
  AddAccountButton->setAutoDefault(false);
  RemoveAccountButton = new QPushButton(QStringLiteral("刪除帳號"), this);
  RemoveAccountButton->setAutoDefault(false);
  auto* accountRow = new QHBoxLayout;
  accountRow->addWidget(AccountBox, 1);
  accountRow->addWidget(AddAccountButton);
  accountRow->addWidget(RemoveAccountButton);

  // The placeholders of the server, user and certificate fields name what an empty field stands
  // for: this machine, no login, the system's certificates.
  HostEdit = new QLineEdit(this);
  HostEdit->setObjectName(QStringLiteral("HostEdit"));
  HostEdit->setPlaceholderText(QStringLiteral("本機"));
  SecurityBox = new QComboBox(this);
  SecurityBox->setObjectName(QStringLiteral("SecurityBox"));
  PortBox = new QSpinBox(this);
  PortBox->setObjectName(QStringLiteral("PortBox"));
  // The box clamps what it is given, so a port of 0 in the settings appears as 1.
  PortBox->setRange(1, 65535);
  UserEdit = new QLineEdit(this);
  UserEdit->setObjectName(QStringLiteral("UserEdit"));
  UserEdit->setPlaceholderText(QStringLiteral("不登入"));
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
  PasswordEdit->setEchoMode(QLineEdit::Password);
  FromEdit = new QLineEdit(this);
  FromEdit->setObjectName(QStringLiteral("FromEdit"));
  FromEdit->setPlaceholderText(QStringLiteral("陳大文 <chan@example.org>"));
  CAFileEdit = new QLineEdit(this);
  CAFileEdit->setObjectName(QStringLiteral("CAFileEdit"));
  CAFileEdit->setPlaceholderText(QStringLiteral("系統憑證"));
  CAFileButton = new QPushButton(QStringLiteral("瀏覽…"), this);
  CAFileButton->setAutoDefault(false);
  auto* caRow = new QHBoxLayout;
  caRow->addWidget(CAFileEdit);
  caRow->addWidget(CAFileButton);

  ReceiveKindBox = new QComboBox(this);
  ReceiveKindBox->setObjectName(QStringLiteral("ReceiveKindBox"));
  ReceiveKindBox->addItem(QStringLiteral("無"), kNone);
  ReceiveKindBox->addItem(QStringLiteral("IMAP"), QStringLiteral("imap"));
  ReceiveKindBox->addItem(QStringLiteral("POP3"), QStringLiteral("pop3"));
  ReceiveHostEdit = new QLineEdit(this);
  ReceiveHostEdit->setObjectName(QStringLiteral("ReceiveHostEdit"));
  ReceiveSecurityBox = new QComboBox(this);
  ReceiveSecurityBox->setObjectName(QStringLiteral("ReceiveSecurityBox"));
  ReceivePortBox = new QSpinBox(this);
  ReceivePortBox->setObjectName(QStringLiteral("ReceivePortBox"));
  ReceivePortBox->setRange(1, 65535);
  ReceiveUserEdit = new QLineEdit(this);
  ReceiveUserEdit->setObjectName(QStringLiteral("ReceiveUserEdit"));
  ReceiveUserEdit->setPlaceholderText(QStringLiteral("同寄信的使用者名稱"));
  ReceivePasswordBox = new QCheckBox(QStringLiteral("收信使用不同的密碼"), this);
  ReceivePasswordBox->setObjectName(QStringLiteral("ReceivePasswordBox"));
  ReceivePasswordEdit = new QLineEdit(this);
  ReceivePasswordEdit->setObjectName(QStringLiteral("ReceivePasswordEdit"));
  ReceivePasswordEdit->setEchoMode(QLineEdit::Password);

  AccountBox->setAccessibleName(QStringLiteral("帳號"));
  AddAccountButton->setAccessibleName(QStringLiteral("新增帳號"));
  RemoveAccountButton->setAccessibleName(QStringLiteral("刪除帳號"));
  HostEdit->setAccessibleName(QStringLiteral("伺服器"));
  PortBox->setAccessibleName(QStringLiteral("連接埠"));
  SecurityBox->setAccessibleName(QStringLiteral("安全性"));
  UserEdit->setAccessibleName(QStringLiteral("使用者名稱"));
  PasswordEdit->setAccessibleName(QStringLiteral("密碼"));
  FromEdit->setAccessibleName(QStringLiteral("寄件人"));
  CAFileEdit->setAccessibleName(QStringLiteral("CA 憑證檔"));
  CAFileButton->setAccessibleName(QStringLiteral("瀏覽 CA 憑證檔"));
  // The captions for port, security and user name occur in both halves of the form; these names
  // add "收信" so that a screen reader can tell the receiving fields apart.
  ReceiveKindBox->setAccessibleName(QStringLiteral("收信伺服器類型"));
  ReceiveHostEdit->setAccessibleName(QStringLiteral("收信主機"));
  ReceivePortBox->setAccessibleName(QStringLiteral("收信連接埠"));
  ReceiveSecurityBox->setAccessibleName(QStringLiteral("收信安全性"));
  ReceiveUserEdit->setAccessibleName(QStringLiteral("收信使用者名稱"));
  ReceivePasswordBox->setAccessibleName(QStringLiteral("收信使用不同的密碼"));
  ReceivePasswordEdit->setAccessibleName(QStringLiteral("收信密碼"));

  auto* receive = new QGroupBox(QStringLiteral("收信伺服器"), this);
  auto* receiveForm = new QFormLayout(receive);
  receiveForm->addRow(QStringLiteral("收信伺服器類型"), ReceiveKindBox);
  receiveForm->addRow(QStringLiteral("主機"), ReceiveHostEdit);
  receiveForm->addRow(QStringLiteral("連接埠"), ReceivePortBox);
  receiveForm->addRow(QStringLiteral("安全性"), ReceiveSecurityBox);
  receiveForm->addRow(QStringLiteral("使用者名稱"), ReceiveUserEdit);
  receiveForm->addRow(ReceivePasswordBox);
  receiveForm->addRow(QStringLiteral("收信密碼"), ReceivePasswordEdit);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("帳號"), accountRow);
  form->addRow(QStringLiteral("伺服器"), HostEdit);
  form->addRow(QStringLiteral("連接埠"), PortBox);
  form->addRow(QStringLiteral("安全性"), SecurityBox);
  form->addRow(QStringLiteral("使用者名稱"), UserEdit);
  form->addRow(QStringLiteral("密碼"), PasswordEdit);
  form->addRow(QStringLiteral("寄件人"), FromEdit);
  form->addRow(QStringLiteral("CA 憑證檔"), caRow);

  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("確定"));
  Buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(receive);
  layout->addWidget(Buttons);
  setMinimumWidth(360);

  connect(Buttons, &QDialogButtonBox::accepted, this, &TSettingsDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &TSettingsDialog::reject);
  connect(AddAccountButton, &QPushButton::clicked, this, &TSettingsDialog::AddAccount);
  connect(RemoveAccountButton, &QPushButton::clicked, this, &TSettingsDialog::RemoveAccount);
  // activated comes only from the user's choice, not from setCurrentIndex. ShowAccount can
  // therefore fill the box without SecurityChanged altering a port it is about to show.
  connect(SecurityBox, &QComboBox::activated, this, &TSettingsDialog::SecurityChanged);
  connect(CAFileButton, &QPushButton::clicked, this, &TSettingsDialog::ChooseCAFile);
  connect(ReceiveKindBox, &QComboBox::activated, this, &TSettingsDialog::ReceiveChanged);
  connect(ReceiveSecurityBox, &QComboBox::activated, this, &TSettingsDialog::ReceiveChanged);
  // toggled, unlike activated, is also sent when the program sets the check mark, which is why
  // ShowAccount blocks it.
  connect(ReceivePasswordBox, &QCheckBox::toggled, this, &TSettingsDialog::ReceiveChanged);
}

// The fields of one account, as the file has them or the user left them.
void TSettingsDialog::ShowAccount(const TAccountEdit& account) {
  const TAccountSettings& settings = account.Settings;
  HostEdit->setText(settings.Host);
  // A missing security word has two readings: "auto" when the account has a group in the file,
  // "none" when it has not.
  FillWords(SecurityBox, settings.TLS.isEmpty() && settings.GroupFound ? QStringLiteral("auto")
                         : settings.TLS.isEmpty()                      ? kNone
                                                                       : settings.TLS);
  bool portValid = false;
  const int port = settings.Port.toInt(&portValid);
  // Read back from the box, so this has to follow FillWords. A port text that is empty or no
  // number gives 465 for implicit TLS and 25 otherwise, while "587" is shown as it is.
  const bool implicit = SecurityBox->currentData().toString() == kImplicit;
  PortBox->setValue(portValid ? port : implicit ? kImplicitTLSPort : kSubmissionPort);
  UserEdit->setText(settings.User);
  PasswordEdit->setText(account.Password);
  // The field does not show a password from an earlier run. For an account with a login, the
  // placeholder "不變" says that leaving it empty changes nothing.
  PasswordEdit->setPlaceholderText(settings.User.isEmpty() ? QString() : QStringLiteral("不變"));
  FromEdit->setText(settings.From);
  CAFileEdit->setText(settings.CAFile);

  const QString kind = settings.ReceiveKind.isEmpty() ? kNone : settings.ReceiveKind;
  // findData gives -1 for a kind the box does not have; max turns that into item 0, "none".
  ReceiveKindBox->setCurrentIndex(std::max(0, ReceiveKindBox->findData(kind)));
  ReceiveHostEdit->setText(settings.ReceiveHost);
  // Unlike the sending side, a missing word here means implicit TLS. With the kind "pop3" and no
  // port either, the form shows 995.
  FillWords(ReceiveSecurityBox, settings.ReceiveTLS.isEmpty() ? kImplicit : settings.ReceiveTLS);
  const int receivePort = settings.ReceivePort.toInt(&portValid);
  ReceivePortBox->setValue(
      portValid ? receivePort
                : UsualReceivePort(ReceiveKindBox->currentData().toString(),
                                   ReceiveSecurityBox->currentData().toString() == kImplicit));
  ReceiveUserEdit->setText(settings.ReceiveUser);
  {
    // Without the block, setChecked would run ReceiveChanged in the middle of the filling; it runs
    // once at the end instead. The braces end the block, so later clicks are heard.
    const QSignalBlocker block(ReceivePasswordBox);
    ReceivePasswordBox->setChecked(settings.SeparateReceivePassword);
  }
  ReceivePasswordEdit->setText(account.ReceivePassword);
  ReceivePasswordEdit->setPlaceholderText(settings.SeparateReceivePassword ? QStringLiteral("不變")
                                                                           : QString());
  RemoveAccountButton->setEnabled(settings.Name != kDefault);
  // Sets which receiving fields are usable and also fits a usual port to kind and security: IMAP
  // with implicit TLS and a stored 143 is shown with 993.
  ReceiveChanged();
}

// The receiving fields are for a server only; the port follows the kind and
// the security while it is a usual one.
void TSettingsDialog::ReceiveChanged() {
  const QString kind = ReceiveKindBox->currentData().toString();
  const bool server = kind != kNone;
  for (QWidget* field : std::initializer_list<QWidget*>{ReceiveHostEdit, ReceivePortBox,
                                                        ReceiveSecurityBox, ReceiveUserEdit,
                                                        ReceivePasswordBox}) {
    field->setEnabled(server);
  }
  // Needs both a receiving server and the check mark; either one missing disables the field.
  ReceivePasswordEdit->setEnabled(server && ReceivePasswordBox->isChecked());
  // Changing IMAP to POP3 under implicit TLS turns 993 into 995, while a port such as 1993 stays.
  // With "none" the port is left alone, ready for a server to be chosen again.
  if (server && IsUsualReceivePort(ReceivePortBox->value())) {
    ReceivePortBox->setValue(
        UsualReceivePort(kind, ReceiveSecurityBox->currentData().toString() == kImplicit));
  }
}

// The port follows a change between implicit TLS and the others while it
// is the usual one.
void TSettingsDialog::SecurityChanged() {
  // From 25, choosing implicit TLS gives 465, and leaving it gives 25 again. A port such as 587 is
  // never touched, nor does a change between "none" and STARTTLS move anything.
  const bool implicit = SecurityBox->currentData().toString() == kImplicit;
  if (implicit && PortBox->value() == kSubmissionPort) PortBox->setValue(kImplicitTLSPort);
  if (!implicit && PortBox->value() == kImplicitTLSPort) PortBox->setValue(kSubmissionPort);
}

void TSettingsDialog::ChooseCAFile() {
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("CA 憑證檔"), CAFileEdit->text());
  // A cancelled dialog returns an empty path, and the field then keeps its text.
  if (!path.isEmpty()) CAFileEdit->setText(path);
}

// Starts from a copy of the list entry, so that what the form does not show, such as the account's
// name, is carried over. The list itself is not changed; AccountChosen stores the result when it
// is to be kept.
TSettingsDialog::TAccountEdit TSettingsDialog::ShownAccount() const {
  TAccountEdit account = accounts_[static_cast<size_t>(shown_)];
  TAccountSettings& settings = account.Settings;
  // Saved, they are the file's group of the account.
  settings.GroupFound = true;
  // Spaces around host and sender are dropped, but user name, file path and passwords are taken
  // exactly as typed, since a space may belong to them.
  settings.Host = HostEdit->text().trimmed();
  settings.Port = QString::number(PortBox->value());
  settings.TLS = SecurityBox->currentData().toString();
  settings.User = UserEdit->text();
  settings.From = FromEdit->text().trimmed();
  settings.CAFile = CAFileEdit->text();
  settings.ReceiveKind = ReceiveKindBox->currentData().toString();
  // Without a receiving server its settings are emptied, even though the disabled fields still
  // show their values.
  const bool server = settings.ReceiveKind != kNone;
  settings.ReceiveHost = server ? ReceiveHostEdit->text().trimmed() : QString();
  settings.ReceivePort = server ? QString::number(ReceivePortBox->value()) : QString();
  settings.ReceiveTLS = server ? ReceiveSecurityBox->currentData().toString() : QString();
  settings.ReceiveUser = server ? ReceiveUserEdit->text() : QString();
  settings.SeparateReceivePassword = server && ReceivePasswordBox->isChecked();
  account.Password = PasswordEdit->text();
  // A receiving password left in the field counts only while the check mark is set.
  account.ReceivePassword = settings.SeparateReceivePassword ? ReceivePasswordEdit->text() : QString();
  return account;
}

// The fields shown are kept for their account before another is shown.
void TSettingsDialog::AccountChosen(int index) {
  // An index of -1 means the box has no current item, and the shown account needs no switch. The
  // fields must be stored under the old shown_ before it changes, or they would overwrite the
  // account being opened.
  if (index < 0 || index == shown_ || index >= static_cast<int>(accounts_.size())) return;
  accounts_[static_cast<size_t>(shown_)] = ShownAccount();
  shown_ = index;
  ShowAccount(accounts_[static_cast<size_t>(index)]);
}

void TSettingsDialog::AddAccount() {
  QInputDialog ask(this);
  ask.setWindowTitle(QStringLiteral("新增帳號"));
  ask.setLabelText(QStringLiteral("帳號名稱（也是郵件存放區中的資料夾名稱）："));
  ask.setOkButtonText(QStringLiteral("新增"));
  ask.setCancelButtonText(QStringLiteral("取消"));
  if (ask.exec() != QDialog::Accepted) return;
  const QString name = ask.textValue();
  QStringList names;
  for (const TAccountEdit& account : accounts_) names << account.Settings.Name;
  // The name is checked against those now in the list, so one removed earlier in this dialog is
  // not among them. An empty answer means the name can be used.
  const QString problem = AccountNameProblem(name, names);
  if (!problem.isEmpty()) {
    QMessageBox::warning(this, QStringLiteral("新增帳號"),
                         QStringLiteral("無法新增帳號「%1」：%2").arg(name, problem));
    return;
  }
  TAccountEdit account;
  account.Settings.Name = name;
  // The list grows before the box does: selecting the new item calls AccountChosen, which ignores
  // an index beyond the list. That call also keeps the former account's fields and shows the new
  // one.
  accounts_.push_back(account);
  AccountBox->addItem(AccountCaption(name), name);
  AccountBox->setCurrentIndex(AccountBox->count() - 1);
}

void TSettingsDialog::RemoveAccount() {
  const QString name = accounts_[static_cast<size_t>(shown_)].Settings.Name;
  // The button is disabled for "default" as well; this check holds whatever way the method is
  // called.
  if (name == kDefault) return;
  QMessageBox confirm(QMessageBox::Question, QStringLiteral("刪除帳號"),
                      QStringLiteral("要刪除帳號「%1」嗎？\n它的設定會從帳號檔移除；"
                                     "郵件存放區中已收下的郵件不會刪除。")
                          .arg(name),
                      QMessageBox::NoButton, this);
  QPushButton* remove = confirm.addButton(QStringLiteral("刪除"), QMessageBox::DestructiveRole);
  // Cancel is the default button, so pressing Enter at once deletes nothing.
  confirm.setDefaultButton(confirm.addButton(QStringLiteral("取消"), QMessageBox::RejectRole));
  confirm.exec();
  if (confirm.clickedButton() != remove) return;
  // Only an account with a group in the file has to be reported for removal. The flag is read from
  // the list because ShownAccount() sets it on whatever it returns.
  if (accounts_[static_cast<size_t>(shown_)].Settings.GroupFound) removed_ << name;
  const int index = shown_;
  // The step back to the account before needs an index of at least 1, so "default", which cannot
  // be removed, has to stand first in the list.
  accounts_.erase(accounts_.begin() + index);
  // The account before it is shown, without keeping the removed one's fields.
  shown_ = index - 1;
  ShowAccount(accounts_[static_cast<size_t>(shown_)]);
  // Removing an item can move the box's current index. Unblocked, AccountChosen would take that
  // for the user's choice and store fields or switch accounts in the middle of the removal.
  const QSignalBlocker block(AccountBox);
  AccountBox->removeItem(index);
  AccountBox->setCurrentIndex(shown_);
}

TAccountSettings TSettingsDialog::Settings() const {
  return ShownAccount().Settings;
}

std::vector<TAccountSettings> TSettingsDialog::AllSettings() const {
  std::vector<TAccountSettings> all;
  for (size_t i = 0; i < accounts_.size(); ++i) {
    // The list entry of the shown account may be out of date, so its values come from the fields.
    all.push_back(static_cast<int>(i) == shown_ ? ShownAccount().Settings : accounts_[i].Settings);
  }
  return all;
}

QStringList TSettingsDialog::RemovedAccounts() const {
  return removed_;
}

// The pointer leads into accounts_ and holds only until the list next changes; null when no
// account has the name.
const TSettingsDialog::TAccountEdit* TSettingsDialog::Find(const QString& name) const {
  for (const TAccountEdit& account : accounts_) {
    if (account.Settings.Name == name) return &account;
  }
  return nullptr;
}

// An unknown name and an account without a typed password both give an empty string, so the caller
// cannot tell them apart.
QString TSettingsDialog::Password(const QString& name) const {
  if (name == accounts_[static_cast<size_t>(shown_)].Settings.Name) return ShownAccount().Password;
  const TAccountEdit* account = Find(name);
  return account ? account->Password : QString();
}

QString TSettingsDialog::ReceivePassword(const QString& name) const {
  if (name == accounts_[static_cast<size_t>(shown_)].Settings.Name) {
    return ShownAccount().ReceivePassword;
  }
  const TAccountEdit* account = Find(name);
  return account ? account->ReceivePassword : QString();
}

// Returns the caption and reason of the first bad value, in the order of the lists below, or an
// empty string when all pass.
QString TSettingsDialog::Problem(const TAccountSettings& settings) const {
  struct TField {
    QString Caption;
    QString Key;
    QString Value;
  };
  // Checked as the account file's readers check them.
  const auto firstProblem = [](std::initializer_list<TField> fields) -> QString {
    for (const TField& field : fields) {
      QString problem = AccountValueProblem(field.Key, field.Value);
      // The second check runs only on a value that passed the first and is not empty, so empty
      // optional fields raise no complaint from it.
      if (problem.isEmpty() && !field.Value.isEmpty()) {
        problem = QString::fromStdString(
            AccountValueReason(field.Key.toStdString(), field.Value.toStdString()));
      }
      if (!problem.isEmpty()) return field.Caption + QStringLiteral("：") + problem;
    }
    return {};
  };
  const QString sending = firstProblem({
      {QStringLiteral("伺服器"), QStringLiteral("host"), settings.Host},
      {QStringLiteral("使用者名稱"), QStringLiteral("user"), settings.User},
      {QStringLiteral("寄件人"), QStringLiteral("from"), settings.From},
      {QStringLiteral("CA 憑證檔"), QStringLiteral("ca_file"), settings.CAFile},
  });
  if (!sending.isEmpty() || settings.ReceiveKind == kNone) return sending;
  // An empty sending host stands for this machine, but a receiving server has to be named.
  if (settings.ReceiveHost.isEmpty()) return QStringLiteral("收信主機：請填入收信伺服器的主機");
  // The keys depend on the kind: "imap" gives "imap_host", "pop3" gives "pop3_host".
  const QString prefix = settings.ReceiveKind + QLatin1Char('_');
  return firstProblem({
      {QStringLiteral("收信主機"), prefix + QStringLiteral("host"), settings.ReceiveHost},
      {QStringLiteral("收信連接埠"), prefix + QStringLiteral("port"), settings.ReceivePort},
      {QStringLiteral("收信安全性"), prefix + QStringLiteral("tls"), settings.ReceiveTLS},
      {QStringLiteral("收信使用者名稱"), prefix + QStringLiteral("user"), settings.ReceiveUser},
  });
}

// Every account is checked; the first one with a problem is shown with it.
void TSettingsDialog::accept() {
  const std::vector<TAccountSettings> all = AllSettings();
  for (size_t i = 0; i < all.size(); ++i) {
    const QString problem = Problem(all[i]);
    if (problem.isEmpty()) continue;
    // Selecting the item runs AccountChosen, so the faulty account is already in the form when the
    // message appears. The index fits because box and list share their order.
    AccountBox->setCurrentIndex(static_cast<int>(i));
    QMessageBox::warning(this, windowTitle(), problem);
    // Returning without QDialog::accept keeps the dialog open with the edits in place.
    return;
  }
  QDialog::accept();
}
