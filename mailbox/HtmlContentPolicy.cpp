#include "mailbox/HtmlContentPolicy.h"

#include <QRegularExpression>

namespace {

bool IsScheme(const QUrl& url, const char* scheme) {
  return url.scheme().compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0;
}

bool IsRemote(const QUrl& url) { return IsScheme(url, "http") || IsScheme(url, "https"); }

// Images may come from anywhere as far as the engine goes, so that the
// request filter sees each and counts the remote ones it refuses; all else
// is refused here already. Inline style stays: mail is laid out with it.
// form-action, frame-src and base-uri close what resource types alone do
// not.
constexpr char kContentPolicy[] =
    "default-src 'none'; img-src cid: data: http: https:; style-src 'unsafe-inline'; "
    "font-src data:; form-action 'none'; frame-src 'none'; base-uri 'none'";

}  // namespace

THtmlRequestVerdict JudgeHtmlRequest(const QUrl& url,
                                     QWebEngineUrlRequestInfo::ResourceType type,
                                     bool remoteImages) {
  using Info = QWebEngineUrlRequestInfo;
  if (IsScheme(url, kMessageScheme)) {
    return type == Info::ResourceTypeMainFrame ? THtmlRequestVerdict::Allowed
                                               : THtmlRequestVerdict::Refused;
  }
  if (IsScheme(url, kCidScheme)) {
    return type == Info::ResourceTypeImage ? THtmlRequestVerdict::Allowed
                                           : THtmlRequestVerdict::Refused;
  }
  if (IsRemote(url) && type == Info::ResourceTypeImage) {
    return remoteImages ? THtmlRequestVerdict::RemoteImageAllowed
                        : THtmlRequestVerdict::RemoteImageRefused;
  }
  return THtmlRequestVerdict::Refused;
}

QByteArray PolicedMessageHtml(const QString& html) {
  const QString policy =
      QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"%1\">"
                     "<meta name=\"referrer\" content=\"no-referrer\">"
                     // Frames and plugins never load: no empty box where
                     // they stood.
                     "<style>iframe, frame, frameset, object, embed, applet "
                     "{ display: none !important }</style>")
          .arg(QLatin1String(kContentPolicy));
  // After a leading doctype, which must stay first or the page is laid out
  // in quirks mode; anywhere before the message's own head content is in
  // force for the whole page.
  static const QRegularExpression doctype(QStringLiteral("^\\s*<!doctype[^>]*>"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = doctype.match(html);
  const qsizetype at = match.hasMatch() ? match.capturedEnd() : 0;
  return (html.left(at) + policy + html.mid(at)).toUtf8();
}

QString ContentIdOf(const QUrl& url) {
  return QUrl::fromPercentEncoding(url.toString(QUrl::RemoveScheme | QUrl::FullyEncoded).toUtf8());
}
