# Builds a mail store for the store's search tests with Python's email
# package: messages in Big5, GBK, GB2312, UTF-8, ISO-2022-JP, EUC-KR and
# Latin-1, HTML-only ones, attachments, threads with missing parents and
# Chinese reply prefixes, mislabelled and unlabelled 8-bit text, full-width
# text and both Chinese scripts. Then works out, from what it wrote and not
# from any index, which messages each query must find.
#
# Usage: store_corpus.py INPUT STORE_DIR  (INPUT is unused)
# Prints one JSON object: {"messages": [...], "queries": [{"query", "expected"}]}
# with paths relative to STORE_DIR. Days are those of UTC+8 (the test runs
# with TZ=CST-8).
import base64
import json
import os
import random
import re
import sys
import unicodedata
from datetime import datetime, timedelta, timezone
from email.header import Header
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.utils import format_datetime, formataddr

STORE = sys.argv[2]
ZONE = timezone(timedelta(hours=8))
rng = random.Random(25)

# Traditional characters of the corpus and their Simplified forms: the
# reference folding for the queries below.
T2S = dict(zip(
    "郵資訊會議記錄報這們討論網統請內門開單編號價覆轉發關於時間題週業務預幣雙態測試傳輸閱讀訂經確認謝與專進",
    "邮资讯会议记录报这们讨论网统请内门开单编号价复转发关于时间题周业务预币双态测试传输阅读订经确认谢与专进"))

TRAD = [
    "請查收附件中的郵件內容，謝謝。",
    "資訊部門明天召開會議記錄整理工作。",
    "這是季度報告的摘要，請在週五前閱讀。",
    "我們討論了新的網路系統與傳輸測試。",
]
SIMP = [
    "请查收附件中的邮件内容，谢谢。",
    "资讯部门明天召开会议记录整理工作。",
    "这是季度报告的摘要，请在周五前阅读。",
    "关于信息安全的通知，请大家注意。",
]
ENGLISH = [
    "The quarterly report is attached for review.",
    "Meeting notes from Monday are below.",
    "Please review the budget numbers before Friday.",
    "Lunch is at noon in the small room.",
]
JAPANESE = "明日の会議について連絡します。資料を確認してください。"
KOREAN = "내일 회의가 있습니다. 자료를 확인해 주세요."
LATIN1 = ["Le café est prêt pour la réunion.", "Über die Qualität des Berichts."]
FULLWIDTH = "訂單編號ＡＢＣ１２３已經確認。"

PEOPLE = [("Alice Wang", "alice@example.org"), ("王小明", "wang@example.tw"),
          ("李雷", "lilei@example.cn"), ("Bob", "bob@example.org"),
          ("Carol", "carol@example.net")]
FOLDERS = ["default/INBOX", "default/Sent", "work/工作", "work/工作/專案"]
FLAGS = [None, "", "S", "FS", "RS", "DS", "F", "S"]

messages = []  # what each message holds, as written
counter = [0]


def new_name():
    counter[0] += 1
    return "17%08d.M%dP1Q%d.corpus" % (counter[0], counter[0], counter[0])


def maildir(folder):
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(STORE, folder, sub), exist_ok=True)


def store(raw, record, folder=None, flags=None, mtime=None):
    folder = folder or rng.choice(FOLDERS)
    flags = rng.choice(FLAGS) if flags is False else flags
    maildir(folder)
    name = new_name()
    if flags is None:
        relative = "%s/new/%s" % (folder, name)
    else:
        relative = "%s/cur/%s:2,%s" % (folder, name, flags)
    path = os.path.join(STORE, relative)
    with open(path, "wb") as f:
        f.write(raw)
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    record.update(path=relative, folder=folder, flags=flags or "", new=flags is None)
    record.setdefault("attachments", [])
    record.setdefault("cc", [])
    messages.append(record)


def random_date():
    day = datetime(2026, 12, 1, tzinfo=ZONE) + timedelta(minutes=rng.randrange(31 * 24 * 60))
    zone = timezone(timedelta(hours=rng.choice([8, 9, 0, -5, 1])))
    return day.astimezone(zone)


def headers(msg, subject, charset, sender, to, cc=None, date=True, msgid=None, refs=None):
    msg["Subject"] = Header(subject, charset) if charset else subject
    msg["From"] = formataddr(sender, charset="utf-8")
    msg["To"] = ", ".join(formataddr(p, charset="utf-8") for p in to)
    if cc:
        msg["Cc"] = ", ".join(formataddr(p, charset="utf-8") for p in cc)
    record = {"subject": subject, "from": sender, "to": to, "cc": cc or []}
    if date:
        when = random_date()
        msg["Date"] = format_datetime(when)
        record["date"] = int(when.timestamp())
    if msgid:
        msg["Message-ID"] = "<%s>" % msgid
        record["message_id"] = msgid
    if refs:
        msg["In-Reply-To"] = "<%s>" % refs[-1]
        msg["References"] = " ".join("<%s>" % r for r in refs)
    return record


def text_message(body, charset, subject, **kw):
    msg = MIMEText(body, "plain", charset)
    record = headers(msg, subject, charset, kw.pop("sender", rng.choice(PEOPLE)),
                     kw.pop("to", [rng.choice(PEOPLE)]), kw.pop("cc", None),
                     msgid=kw.pop("msgid", None), refs=kw.pop("refs", None))
    record["body"] = body
    store(msg.as_bytes(), record, kw.pop("folder", None), kw.pop("flags", False))


def sentences(pool, count):
    return "".join(rng.choice(pool) + ("" if pool is not ENGLISH else " ") for _ in range(count))


# Plain text in each charset.
for i in range(14):
    text_message(sentences(TRAD, 3), "big5", "報告 第%d號" % i, msgid="big5-%d@corpus" % i)
for i in range(10):
    text_message(sentences(SIMP, 3), "gbk", "通知 %d" % i, msgid="gbk-%d@corpus" % i)
for i in range(6):
    text_message(sentences(SIMP[:3], 2), "gb2312", "会议 %d" % i, msgid="gb2312-%d@corpus" % i)
for i in range(12):
    body = sentences(ENGLISH, 2) + "\n" + sentences(TRAD + SIMP, 2)
    text_message(body, "utf-8", "Weekly update %d 週報" % i, msgid="utf8-%d@corpus" % i,
                 cc=[rng.choice(PEOPLE)])
for i in range(4):
    text_message(JAPANESE, "iso-2022-jp", "会議の連絡 %d" % i, msgid="jp-%d@corpus" % i)
for i in range(4):
    text_message(KOREAN, "euc-kr", "회의 안내 %d" % i, msgid="kr-%d@corpus" % i)
for i in range(5):
    text_message(rng.choice(LATIN1) + " " + sentences(ENGLISH, 1), "iso-8859-1",
                 "Réunion %d" % i, msgid="latin1-%d@corpus" % i)
for i in range(3):
    text_message(FULLWIDTH, "utf-8", "ＦＵＬＬ ｗｉｄｔｈ %d" % i, msgid="wide-%d@corpus" % i)

# HTML only: tags, entities, a style and a script whose words are not text.
for i in range(6):
    html = ("<html><head><style>p { color: red } .會議記錄 {}</style>"
            "<script>var x = '網路 secretword';</script></head><body>"
            "<p>%s</p><div>Budget &amp; plans &lt;draft&gt;</div></body></html>"
            % rng.choice(TRAD).replace("，", "&#65292;"))
    msg = MIMEText(html, "html", "utf-8")
    record = headers(msg, "HTML 郵件 %d" % i, "utf-8", rng.choice(PEOPLE), [rng.choice(PEOPLE)],
                     msgid="html-%d@corpus" % i)
    # What a reader sees: the paragraph (its entity decoded) and the div.
    paragraph = re.search(r"<p>(.*?)</p>", html).group(1).replace("&#65292;", "，")
    record["body"] = paragraph + "\nBudget & plans <draft>"
    store(msg.as_bytes(), record)

# Attachments, their names in UTF-8 (RFC 2231) and ASCII.
NAMES = ["報價單.pdf", "會議記錄.docx", "report.xlsx", "photo.png"]
for i in range(8):
    msg = MIMEMultipart()
    body = sentences(ENGLISH, 1) + sentences(TRAD, 1)
    msg.attach(MIMEText(body, "plain", "utf-8"))
    names = rng.sample(NAMES, rng.randrange(1, 3))
    for name in names:
        part = MIMEApplication(bytes(rng.randrange(256) for _ in range(3000)))
        part.add_header("Content-Disposition", "attachment", filename=("utf-8", "", name))
        msg.attach(part)
    record = headers(msg, "附件 %d" % i, "utf-8", rng.choice(PEOPLE), [rng.choice(PEOPLE)],
                     msgid="attach-%d@corpus" % i)
    record["body"] = body
    record["attachments"] = names
    store(msg.as_bytes(), record)


def raw_message(subject, content_type, body_bytes, text, msgid, **record):
    head = "From: Mislabel <mis@example.org>\nTo: bob@example.org\nSubject: %s\n" % subject
    head += "Date: Tue, 15 Dec 2026 09:05:03 +0800\nMessage-ID: <%s>\nMIME-Version: 1.0\n" % msgid
    if content_type:
        head += "Content-Type: %s\nContent-Transfer-Encoding: 8bit\n" % content_type
    full = {"subject": subject, "from": ("Mislabel", "mis@example.org"),
            "to": [("", "bob@example.org")], "body": text, "message_id": msgid,
            "date": int(datetime(2026, 12, 15, 9, 5, 3, tzinfo=ZONE).timestamp())}
    full.update(record)
    store(head.encode() + b"\n" + body_bytes, full)


# Mislabelled and unlabelled 8-bit text: the charset is recognised.
long_trad = "".join(TRAD) * 2
long_simp = "".join(SIMP) * 2
raw_message("unlabelled big5", None, long_trad.encode("big5"), long_trad, "nolabel-big5@corpus")
raw_message("big5 labelled utf-8", "text/plain; charset=utf-8", long_trad.encode("big5"),
            long_trad, "utf8label-big5@corpus")
raw_message("gbk labelled us-ascii", "text/plain; charset=us-ascii", long_simp.encode("gbk"),
            long_simp, "asciilabel-gbk@corpus")
raw_message("gbk labelled x-unknown", "text/plain; charset=x-unknown-charset",
            long_simp.encode("gbk"), long_simp, "unknown-gbk@corpus")

# No date (and one that cannot be read): the file's time stands in.
for i, date_line in enumerate(["", "Date: not a date at all\n"]):
    when = int(datetime(2026, 11, 20, 12, 0, tzinfo=ZONE).timestamp()) + i * 86400
    raw = ("From: nodate@example.org\nSubject: undated %d\n%s\nNo date here, 郵件.\n"
           % (i, date_line)).encode()
    store(raw, {"subject": "undated %d" % i, "from": ("", "nodate@example.org"), "to": [],
                "body": "No date here, 郵件.", "date": when}, "default/INBOX", "S", mtime=when)

# Threads: a root, replies with Chinese prefixes, one whose parent is
# missing, references out of order.
THREAD = [("t-root@corpus", [], "專案進度"), ("t-r1@corpus", ["t-root@corpus"], "回覆：專案進度"),
          ("t-r2@corpus", ["t-root@corpus", "t-r1@corpus"], "Re: 回复：專案進度"),
          ("t-r3@corpus", ["t-missing@corpus"], "轉寄: 預算表"),
          ("t-r4@corpus", ["t-r3@corpus", "t-missing@corpus"], "答复: 預算表")]
THREAD += [("t-subject@corpus", [], "Re[2]: 專案進度"), ("t-other@corpus", [], "回覆：別的事")]
for msgid, refs, subject in THREAD:
    text_message(sentences(TRAD, 1), "utf-8", subject, msgid=msgid, refs=refs or None,
                 folder=rng.choice(["work/工作/專案", "default/INBOX"]))
# The replies to the missing message hold together through it; the message
# without references joins the root's thread by subject, prefixes removed.
THREADS = [[m for m, _, subject in THREAD if "專案進度" in subject],
           ["t-r3@corpus", "t-r4@corpus"], ["t-other@corpus"]]

# A message without a Message-ID.
text_message("Nothing to identify me.", "us-ascii", "anonymous", msgid=None)


# ---- The reference: what each query must find ------------------------------

def fold(text):
    text = unicodedata.normalize("NFKC", text).casefold()
    return "".join(T2S.get(c, c) for c in text)


def is_cjk(c):
    o = ord(c)
    return (0x3040 <= o <= 0x30FF or 0x3400 <= o <= 0x4DBF or 0x4E00 <= o <= 0x9FFF or
            0xAC00 <= o <= 0xD7AF or 0x1100 <= o <= 0x11FF or 0x3130 <= o <= 0x318F or
            0xF900 <= o <= 0xFAFF)


def words(text):
    out, word = [], ""
    for c in fold(text):
        if not is_cjk(c) and (c.isalnum() or unicodedata.category(c).startswith("M")):
            word += c
            continue
        if word:
            out.append(word)
        word = ""
        if is_cjk(c):
            out.append(c)
    if word:
        out.append(word)
    return out


def fields(m):
    people = lambda ps: "\n".join("%s %s" % (n, a) for n, a in ps)
    return {"subject": m["subject"], "from": people([m["from"]]), "to": people(m["to"]),
            "cc": people(m["cc"]), "body": m["body"], "filename": "\n".join(m["attachments"])}


def has(term, m, field=None, prefix=False):
    texts = [fields(m)[field]] if field else list(fields(m).values())
    term_words = words(term)
    for text in texts:
        if all(is_cjk(c) for c in fold(term)):
            if fold(term) in fold(text):
                return True
            continue
        tokens = words(text)
        n = len(term_words)
        for i in range(len(tokens) - n + 1):
            window = tokens[i:i + n]
            if window[:-1] == term_words[:-1] and (
                    window[-1].startswith(term_words[-1]) if prefix else window[-1] == term_words[-1]):
                return True
    return False


def day(text):
    y, mo, d = map(int, text.split("-"))
    return int(datetime(y, mo, d, tzinfo=ZONE).timestamp())


unread = lambda m: m["new"] or "S" not in m["flags"]
QUERIES = [
    ("件", lambda m: has("件", m)),
    ("郵件", lambda m: has("郵件", m)),
    ("邮件", lambda m: has("郵件", m)),
    ("資訊", lambda m: has("資訊", m)),
    ("资讯", lambda m: has("資訊", m)),
    ("信息", lambda m: has("信息", m)),
    ("會議記錄", lambda m: has("會議記錄", m)),
    ("会议记录", lambda m: has("會議記錄", m)),
    ("会議", lambda m: has("會議", m)),
    ("회의", lambda m: has("회의", m)),
    ("訂單", lambda m: has("订单", m)),
    ("ABC123", lambda m: has("abc123", m)),
    ("ａｂｃ１２３", lambda m: has("abc123", m)),
    ("report", lambda m: has("report", m)),
    ("REPORT", lambda m: has("report", m)),
    ("meet*", lambda m: has("meet", m, prefix=True)),
    ('"quarterly report"', lambda m: has("quarterly report", m)),
    ("café", lambda m: has("café", m)),
    ("CAFÉ", lambda m: has("café", m)),
    ("qualität", lambda m: has("qualität", m)),
    ("secretword", lambda m: False),
    ("網路", lambda m: has("網路", m)),
    ("budget plans", lambda m: has("budget", m) and has("plans", m)),
    ("from:alice", lambda m: has("alice", m, "from")),
    ("from:王小明", lambda m: has("王小明", m, "from")),
    ("to:bob", lambda m: has("bob", m, "to")),
    ("cc:carol", lambda m: has("carol", m, "cc")),
    ("subject:報告", lambda m: has("報告", m, "subject")),
    ("subject:週報", lambda m: has("週報", m, "subject")),
    ("body:週報", lambda m: has("週報", m, "body")),
    ("filename:報價單", lambda m: has("報價單", m, "filename")),
    ("filename:report", lambda m: has("report", m, "filename")),
    ("has:attachment", lambda m: bool(m["attachments"])),
    ("folder:work/工作", lambda m: m["folder"].startswith("work/工作")),
    ("folder:work/工作/專案", lambda m: m["folder"] == "work/工作/專案"),
    ("folder:default/INBOX", lambda m: m["folder"] == "default/INBOX"),
    ("id:gbk-3@corpus", lambda m: m.get("message_id") == "gbk-3@corpus"),
    ("is:unread", unread),
    ("is:flagged", lambda m: "F" in m["flags"]),
    ("is:replied", lambda m: "R" in m["flags"]),
    ("is:draft", lambda m: "D" in m["flags"]),
    ("after:2026-12-15", lambda m: m["date"] >= day("2026-12-15")),
    ("before:2026-12-10", lambda m: m["date"] < day("2026-12-10")),
    ("date:2026-12-05..2026-12-12",
     lambda m: day("2026-12-05") <= m["date"] < day("2026-12-13")),
    ("郵件 OR 邮件", lambda m: has("郵件", m)),
    ("報告 OR meeting", lambda m: has("報告", m) or has("meeting", m)),
    ("郵件 -資訊", lambda m: has("郵件", m) and not has("資訊", m)),
    ("郵件 NOT is:unread", lambda m: has("郵件", m) and not unread(m)),
    ("(報告 OR report) folder:default",
     lambda m: (has("報告", m) or has("report", m)) and m["folder"].startswith("default/")),
    ("會議 from:王小明 after:2026-12-10 -is:flagged",
     lambda m: has("會議", m) and has("王小明", m, "from") and m["date"] >= day("2026-12-10")
     and "F" not in m["flags"]),
]

print(json.dumps({
    "messages": [{"path": m["path"], "message_id": m.get("message_id"), "subject": m["subject"]}
                 for m in messages],
    "queries": [{"query": q, "expected": sorted(m["path"] for m in messages if p(m))}
                for q, p in QUERIES],
    "threads": [sorted(m["path"] for m in messages if m.get("message_id") in group)
                for group in THREADS],
}, ensure_ascii=False))
