# Builds the reader's corpus: messages written by Python's email package
# (the modern API under policy.default and policy.SMTP, the legacy
# email.mime classes in the East Asian and Western charsets) and by GMime 3,
# each with what Python's own parser reads from it. Prints one JSON list.
import base64
import json
import sys
from email import policy, message_from_bytes
from email.header import Header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 3
PDF = b"%PDF-1.4\n" + bytes(range(200, 256)) * 50 + b"\n%%EOF\n"


def modern(pol):
    msg = EmailMessage(policy=pol)
    msg["Subject"] = "報告：第三季 ünïcode and a rather long subject line that has to fold"
    msg["From"] = "張三 <zhang@example.com>"
    msg["To"] = "Alice <alice@example.com>, bob@example.com"
    msg["Cc"] = "Team: 李四 <li@example.com>, carol@example.com;"
    msg["Reply-To"] = "replies@example.com"
    msg["Date"] = "Tue, 15 Dec 2026 09:05:03 +0800"
    msg["Message-ID"] = "<corpus-1@example.com>"
    msg.set_content("第一行\n" + "很長的一行文字，" * 20 + "\nlast line\n")
    msg.add_alternative("<p>第一行</p>\n<img src=\"cid:logo\">\n", subtype="html")
    html = msg.get_payload()[1]
    html.add_related(PNG, "image", "png", cid="<logo>", filename="logo.png")
    msg.add_attachment(PDF, "application", "pdf",
                       filename="很長的附件名字_" * 6 + ".pdf")
    msg.add_attachment(b"plain bytes\n", "application", "octet-stream",
                       filename="naïve résumé.bin")
    return msg.as_bytes()


def legacy(charset, text, subject):
    msg = MIMEMultipart()
    msg["Subject"] = Header(subject, charset)
    sender = "Jürgen Weiß" if charset == "iso-8859-1" else "寄件人"
    msg["From"] = Header(sender, charset).encode() + " <from@example.com>"
    msg["To"] = "to@example.com"
    msg["Date"] = "15 Dec 2026 09:05 -0500"
    msg.attach(MIMEText(text, "plain", charset))
    att = MIMEApplication(b"\x00\x01binary\xff" * 40, Name="data.bin")
    att.add_header("Content-Disposition", "attachment", filename=("utf-8", "", "資料 檔案.bin"))
    msg.attach(att)
    return msg.as_bytes()


def embedded():
    inner = MIMEText("inner body\nsecond line\n", "plain", "utf-8")
    inner["Subject"] = "inner"
    outer = MIMEMultipart()
    outer["Subject"] = "with an embedded message"
    outer.attach(MIMEText("outer text\n", "plain", "us-ascii"))
    outer.attach(MIMEMessage(inner))
    img = MIMEImage(PNG, "png")
    img.add_header("Content-Disposition", "inline", filename="=?UTF-8?B?5ZyW54mH?=.png")
    outer.attach(img)
    return outer.as_bytes()


def qp_and_odd_base64():
    text = MIMEText("x" * 200 + " café\n" + "y = z\n", "plain", "utf-8")
    del text["Content-Transfer-Encoding"]
    from email import encoders
    text.set_payload(("x" * 200 + " café\n" + "y = z\n").encode("utf-8"))
    encoders.encode_quopri(text)
    att = MIMEApplication(b"")
    data = base64.b64encode(PDF).decode()
    # Lines of odd lengths, none a multiple of four.
    lines, i, widths = [], 0, [61, 13, 77, 5, 70]
    while i < len(data):
        w = widths[len(lines) % len(widths)]
        lines.append(data[i:i + w])
        i += w
    att.set_payload("\n".join(lines) + "\n")
    att.add_header("Content-Disposition", "attachment",
                   filename=("utf-8", "", "很長的名字" * 12 + ".pdf"))
    outer = MIMEMultipart()
    outer["Subject"] = "=?utf-8?q?QP_soft_breaks?="
    outer.attach(text)
    outer.attach(att)
    return outer.as_bytes()


def gmime_message(subject, text, attachment, name):
    import gi
    gi.require_version("GMime", "3.0")
    from gi.repository import GMime
    GMime.init()
    msg = GMime.Message.new(True)
    msg.set_subject(subject, "utf-8")
    msg.get_from().add(GMime.InternetAddressMailbox.new("王五", "wang@example.com"))
    msg.get_to().add(GMime.InternetAddressMailbox.new("", "to@example.com"))
    msg.set_message_id("gmime-1@example.com")
    body = GMime.TextPart.new_with_subtype("plain")
    body.set_text(text)
    body.set_content_encoding(GMime.ContentEncoding.QUOTEDPRINTABLE)
    part = GMime.Part.new_with_type("application", "octet-stream")
    part.set_filename(name)
    stream = GMime.StreamMem.new_with_buffer(attachment)
    part.set_content(GMime.DataWrapper.new_with_stream(stream, GMime.ContentEncoding.DEFAULT))
    part.set_content_encoding(GMime.ContentEncoding.BASE64)
    mixed = GMime.Multipart.new_with_subtype("mixed")
    mixed.add(body)
    mixed.add(part)
    msg.set_mime_part(mixed)
    options = GMime.FormatOptions.new()
    return msg.to_string(options).encode("utf-8", "surrogateescape")


def addresses(header):
    if header is None:
        return []
    return [{"name": a.display_name, "address": a.addr_spec} for a in header.addresses]


def python_reading(data):
    msg = message_from_bytes(data, policy=policy.default)
    result = {
        "subject": str(msg["subject"] or ""),
        "from": addresses(msg["from"]),
        "to": addresses(msg["to"]),
        "cc": addresses(msg["cc"]),
        "reply_to": addresses(msg["reply-to"]),
        "date": msg["date"].datetime.isoformat() if msg["date"] else None,
        "message_id": str(msg["message-id"]).strip().strip("<>") if msg["message-id"] else None,
        "text": [],
        "attachments": [],
    }
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_content_maintype() == "text" and not part.is_attachment():
            result["text"].append({
                "content_type": part.get_content_type(),
                "charset": (part.get_param("charset") or "us-ascii").lower(),
                "text": part.get_content().replace("\r\n", "\n"),
            })
        else:
            payload = part.get_payload(decode=True)
            result["attachments"].append({
                "name": part.get_filename() or "",
                "content_type": part.get_content_type(),
                "bytes": base64.b64encode(payload).decode(),
            })
    return result


cases = [
    ("modern-default", modern(policy.default)),
    ("modern-smtp", modern(policy.SMTP)),
    ("embedded", embedded()),
    ("qp-odd-base64", qp_and_odd_base64()),
]
for charset, text, subject in [
    ("big5", "繁體中文的內容\n第二行\n", "繁體主旨"),
    ("gb2312", "简体中文内容\n", "简体主题"),
    ("gbk", "简体中文内容，還有镕\n", "主题"),
    ("iso-2022-jp", "日本語の本文です。\n", "日本語の件名"),
    ("euc-kr", "한국어 본문\n", "한국어 제목"),
    ("iso-8859-1", "Grüße aus Köln\n", "Grüße"),
    ("utf-8", "UTF-8 本文 ✓\n", "主旨 ✓"),
]:
    cases.append(("legacy-" + charset, legacy(charset, text, subject)))
cases.append(("gmime", gmime_message("GMime 主旨 " + "長" * 40, "GMime body 內容\n" * 3,
                                     bytes(range(256)) * 5, "附件名字" * 15 + ".bin")))

json.dump([{"name": name, "message": base64.b64encode(data).decode(),
            "expected": python_reading(data)} for name, data in cases],
          sys.stdout, ensure_ascii=True)
