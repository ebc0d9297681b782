#include "compose/AccountSettings.h"

#include <QFile>
#include <QFileInfo>
#include <map>
#include <utility>
#include <vector>

#include "account/IdAccountFile.h"
#include "compose/QtText.h"

namespace {

const QString kGroup = QStringLiteral("account");

// The parser's line buffer, its final NUL included.
constexpr int kLongestLine = 199;

bool ReadAccountFile(QIODevice& device, QSettings::SettingsMap& map) {
  std::vector<TIdIniValue> values;
  if (!ParseIniText(device.readAll().toStdString(), values)) return false;
  for (const TIdIniValue& entry : values) {
    const QString group = QString::fromStdString(entry.Group);
    const QString key = QString::fromStdString(entry.Key);
    // A key continued on an indented line comes again; as for hongyan-send,
    // the last value counts.
    map.insert(group.isEmpty() ? key : group + QLatin1Char('/') + key,
               QString::fromStdString(entry.Value));
  }
  return true;
}

bool WriteAccountFile(QIODevice& device, const QSettings::SettingsMap& map) {
  // Keys outside any group first, then each group in turn.
  std::map<QString, std::vector<std::pair<QString, QString>>> groups;
  for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
    // "account/host" splits into "account" and "host". Without a slash the index is -1, so mid(0)
    // below takes the whole key.
    const qsizetype slash = entry.key().lastIndexOf(QLatin1Char('/'));
    const QString group = slash < 0 ? QString() : entry.key().left(slash);
    const QString key = entry.key().mid(slash + 1);
    const QString value = entry.value().toString();
    // Stops before anything is written to the device, so one value the format cannot hold fails
    // the whole save.
    if (!AccountValueProblem(key, value).isEmpty()) return false;
    groups[group].emplace_back(key, value);
  }
  QByteArray text;
  // The map is sorted and the empty group name comes first. It has to, because a key written after
  // a "[group]" line would belong to that group.
  for (const auto& [group, keys] : groups) {
    if (!group.isEmpty()) {
      if (!text.isEmpty()) text += '\n';
      text += '[' + group.toUtf8() + "]\n";
    }
    for (const auto& [key, value] : keys) text += key.toUtf8() + " = " + value.toUtf8() + '\n';
  }
  return device.write(text) == text.size();
}

bool IsBlank(QChar c) {
  // What the parser's isspace takes in the C locale.
  return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

QString StatusReason(QSettings::Status status) {
  return status == QSettings::FormatError
             ? QStringLiteral("has a line that is not a '[group]' or 'key = value' line")
             : QStringLiteral("cannot be read or written");
}

[[noreturn]] void FailSettings(const QString& path, const QString& reason) {
  throw EIdComposeSettingsError(FromQt(path + QStringLiteral(": ") + reason));
}

}  // namespace

QString AccountFilePath() {
  return QFile::decodeName(QByteArray::fromStdString(DefaultAccountFilePath()));
}

QString AccountCaption(const QString& name) {
  return name == QLatin1String("default") ? QStringLiteral("預設帳號") : name;
}

QSettings::Format AccountFileFormat() {
  // Each registerFormat call would take another of the few custom formats Qt allows, so the static
  // keeps the first result.
  static const QSettings::Format format =
      QSettings::registerFormat(QStringLiteral("conf"), ReadAccountFile, WriteAccountFile);
  return format;
}

QString AccountValueProblem(const QString& key, const QString& value) {
  if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) ||
      value.contains(QChar(0))) {
    return QStringLiteral("takes one line only");
  }
  // The parser trims blanks around a value, so such a value would come back changed.
  if (!value.isEmpty() && (IsBlank(value.front()) || IsBlank(value.back()))) {
    return QStringLiteral("cannot start or end with a blank");
  }
  for (qsizetype i = 0; i < value.size(); ++i) {
    // "a;b" passes, "a ;b" does not. Testing i == 0 first keeps value[i - 1] within the text.
    if (value[i] == QLatin1Char(';') && (i == 0 || IsBlank(value[i - 1]))) {
      return QStringLiteral("cannot have ';' at the start or after a blank (it starts a comment)");
    }
  }
  // The 3 is for " = ". Bytes count, not characters: under "host" a value may take 199 - 4 - 3 =
  // 192 bytes, and an "é" uses two of them.
  const qsizetype lineBytes = key.toUtf8().size() + 3 + value.toUtf8().size();
  if (lineBytes > kLongestLine) {
    return QStringLiteral("is too long (a line holds at most %1 bytes)").arg(kLongestLine);
  }
  return {};
}

QString AccountGroup(const QString& name) {
  return name == QLatin1String("default") ? kGroup : kGroup + QLatin1Char(' ') + name;
}

QString AccountNameProblem(const QString& name, const QStringList& existing) {
  if (existing.contains(name)) return QStringLiteral("已有同名的帳號");
  switch (AccountNameFault(name.toStdString())) {
    case TIdAccountNameFault::None: return {};
    case TIdAccountNameFault::Empty: return QStringLiteral("名稱不可空白");
    case TIdAccountNameFault::TooLong:
      return QStringLiteral("名稱最多 %1 個位元組").arg(kLongestAccountName);
    case TIdAccountNameFault::LeadingDot: return QStringLiteral("名稱不可以「.」開頭");
    case TIdAccountNameFault::EdgeBlank: return QStringLiteral("名稱前後不可有空白");
    case TIdAccountNameFault::Control: return QStringLiteral("名稱不可含控制字元");
    case TIdAccountNameFault::Slash:
      return QStringLiteral("名稱不可含「/」或「\\」（名稱是郵件存放區的一個資料夾）");
    case TIdAccountNameFault::Bracket: return QStringLiteral("名稱不可含「[」、「]」或「;」");
  }
  return {};
}

namespace {

TAccountSettings ReadAccount(QSettings& file, const QString& name) {
  TAccountSettings settings;
  settings.Name = name;
  const QString group = AccountGroup(name);
  settings.GroupFound = file.childGroups().contains(group);
  file.beginGroup(group);
  settings.Host = file.value(QStringLiteral("host")).toString();
  settings.Port = file.value(QStringLiteral("port")).toString();
  settings.TLS = file.value(QStringLiteral("tls")).toString();
  settings.Auth = file.value(QStringLiteral("auth")).toString();
  settings.User = file.value(QStringLiteral("user")).toString();
  settings.From = file.value(QStringLiteral("from")).toString();
  settings.CAFile = file.value(QStringLiteral("ca_file")).toString();
  settings.PasswordCommand = file.value(QStringLiteral("password_command")).toString();
  settings.Timeout = file.value(QStringLiteral("timeout")).toString();
  const QString imap = file.value(QStringLiteral("imap_host")).toString();
  const QString pop3 = file.value(QStringLiteral("pop3_host")).toString();
  settings.ReceiveKind = !imap.isEmpty()   ? QStringLiteral("imap")
                         : !pop3.isEmpty() ? QStringLiteral("pop3")
                                           : QStringLiteral("none");
  if (settings.ReceiveKind != QLatin1String("none")) {
    const QString prefix = settings.ReceiveKind + QLatin1Char('_');
    settings.ReceiveHost = file.value(prefix + QStringLiteral("host")).toString();
    settings.ReceivePort = file.value(prefix + QStringLiteral("port")).toString();
    settings.ReceiveTLS = file.value(prefix + QStringLiteral("tls")).toString();
    settings.ReceiveUser = file.value(prefix + QStringLiteral("user")).toString();
  }
  file.endGroup();
  return settings;
}

const char* const kReceiveFields[] = {"host", "port", "tls", "user"};

// Raises EIdComposeSettingsError when the account's name or a value it owns
// cannot be held by the file.
void CheckAccount(const QString& path, const TAccountSettings& settings) {
  if (settings.Name != QLatin1String("default")) {
    const QString problem = AccountNameProblem(settings.Name, {});
    if (!problem.isEmpty()) {
      FailSettings(path, QStringLiteral("account '%1': %2").arg(settings.Name, problem));
    }
  }
  const std::pair<const char*, const QString*> owned[] = {
      {"host", &settings.Host}, {"port", &settings.Port}, {"tls", &settings.TLS},
      {"user", &settings.User}, {"from", &settings.From}, {"ca_file", &settings.CAFile},
  };
  for (const auto& [key, value] : owned) {
    const QString problem = AccountValueProblem(QLatin1String(key), *value);
    if (!problem.isEmpty()) {
      FailSettings(path, QStringLiteral("key '%1': %2").arg(QLatin1String(key), problem));
    }
  }
  const QString receive[] = {settings.ReceiveHost, settings.ReceivePort, settings.ReceiveTLS,
                             settings.ReceiveUser};
  for (int i = 0; i < 4 && !settings.ReceiveKind.isEmpty(); ++i) {
    const QString key = settings.ReceiveKind + QLatin1Char('_') + QLatin1String(kReceiveFields[i]);
    const QString problem = AccountValueProblem(key, receive[i]);
    if (!problem.isEmpty()) FailSettings(path, QStringLiteral("key '%1': %2").arg(key, problem));
  }
}

void SetOrRemove(QSettings& file, const QString& key, const QString& value) {
  if (value.isEmpty()) {
    file.remove(key);
  } else {
    file.setValue(key, value);
  }
}

void WriteAccount(QSettings& file, const TAccountSettings& settings) {
  file.beginGroup(AccountGroup(settings.Name));
  const std::pair<const char*, const QString*> owned[] = {
      {"host", &settings.Host}, {"port", &settings.Port}, {"tls", &settings.TLS},
      {"user", &settings.User}, {"from", &settings.From}, {"ca_file", &settings.CAFile},
  };
  for (const auto& [key, value] : owned) SetOrRemove(file, QLatin1String(key), *value);
  const QString receive[] = {settings.ReceiveHost, settings.ReceivePort, settings.ReceiveTLS,
                             settings.ReceiveUser};
  if (!settings.ReceiveKind.isEmpty()) {
    for (const char* kind : {"imap", "pop3"}) {
      const bool chosen = settings.ReceiveKind == QLatin1String(kind);
      for (int i = 0; i < 4; ++i) {
        const QString key = QLatin1String(kind) + QLatin1Char('_') + QLatin1String(kReceiveFields[i]);
        SetOrRemove(file, key, chosen ? receive[i] : QString());
      }
    }
  }
  file.endGroup();
}

}  // namespace

TAccountSettings LoadAccountSettings(const QString& path, const QString& name) {
  if (!QFileInfo::exists(path)) {
    TAccountSettings settings;
    settings.Name = name;
    return settings;
  }
  QSettings file(path, AccountFileFormat());
  if (file.status() != QSettings::NoError) FailSettings(path, StatusReason(file.status()));
  return ReadAccount(file, name);
}

std::vector<TAccountSettings> LoadAllAccountSettings(const QString& path) {
  std::vector<TAccountSettings> accounts{LoadAccountSettings(path)};
  if (!QFileInfo::exists(path)) return accounts;
  QSettings file(path, AccountFileFormat());
  const QString prefix = kGroup + QLatin1Char(' ');
  for (const QString& group : file.childGroups()) {
    // A group whose name cannot be an account's is left as it is.
    if (!group.startsWith(prefix) || !AccountNameProblem(group.mid(prefix.size()), {}).isEmpty()) {
      continue;
    }
    accounts.push_back(ReadAccount(file, group.mid(prefix.size())));
  }
  return accounts;
}

void SaveAccountSettings(const QString& path, const TAccountSettings& settings) {
  SaveAccountSettings(path, std::vector<TAccountSettings>{settings}, {});
}

void SaveAccountSettings(const QString& path, const std::vector<TAccountSettings>& accounts,
                         const QStringList& removed) {
  if (path.isEmpty()) {
    throw EIdComposeSettingsError(
        "The settings have no place: neither XDG_CONFIG_HOME nor HOME is set.");
  }
  for (const TAccountSettings& settings : accounts) CheckAccount(path, settings);
  QSettings file(path, AccountFileFormat());
  // A file that cannot be read as it stands would lose what it holds.
  if (file.status() != QSettings::NoError) FailSettings(path, StatusReason(file.status()));
  for (const QString& name : removed) {
    // The [account] group is the compose window's: it stays.
    if (name != QLatin1String("default")) file.remove(AccountGroup(name));
  }
  for (const TAccountSettings& settings : accounts) WriteAccount(file, settings);
  file.sync();
  if (file.status() != QSettings::NoError) FailSettings(path, StatusReason(file.status()));
}

TComposeAccount ComposeAccountOf(const TAccountSettings& settings, const QString& path) {
  TComposeAccount account;
  if (!settings.GroupFound) return account;
  // The values are checked as hongyan-send checks them in the file.
  for (const auto& [key, value] :
       {std::pair{"port", &settings.Port}, std::pair{"tls", &settings.TLS},
        std::pair{"auth", &settings.Auth}, std::pair{"timeout", &settings.Timeout}}) {
    if (value->isEmpty()) continue;
    const std::string reason = AccountValueReason(key, value->toStdString());
    if (!reason.empty()) {
      TComposeAccount refused;
      refused.Problem = FromQt(path) + ": key '" + key + "': " + reason;
      return refused;
    }
  }
  TIdSMTPAccount& server = account.Server;
  server.Host = FromQt(settings.Host);
  if (!settings.Port.isEmpty()) server.Port = settings.Port.toInt();
  // As for hongyan-send: unset, TLS whenever the server offers it.
  server.TLSPolicy =
      *TLSPolicyFromName(settings.TLS.isEmpty() ? "auto" : settings.TLS.toStdString());
  server.AuthMechanism =
      *AuthMechanismFromName(settings.Auth.isEmpty() ? "auto" : settings.Auth.toStdString());
  server.Username = FromQt(settings.User);
  // A path goes to the file system as it names files.
  server.CAFile = QFile::encodeName(settings.CAFile).toStdString();
  account.PasswordCommand = settings.PasswordCommand.toUtf8().toStdString();
  if (!settings.Timeout.isEmpty()) account.Timeout = settings.Timeout.toInt();
  return account;
}
